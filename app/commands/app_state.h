// AppState: the one piece of shared application state, built once at start-up and only read
// afterwards. StorageStatus records how the database was opened.
//
// Thread contract: immutable after start-up; shared read-only by every command task. The
// mutable parts behind it (database, token registry) carry their own locks.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/jobs/orchestrator.h"
#include "core/records/shell_records.h"
#include "platform/dialogs/dialogs.h"

namespace corvane::commands {

using StorageStatus = corvane::records::StorageStatus;

struct AppState {
  StorageStatus storage_status;
  std::shared_ptr<corvane::jobs::JobOrchestrator> orchestrator;
  // The native file dialogs; null where none can be shown (tools, tests): the dialog
  // commands then answer as if the user had cancelled.
  std::shared_ptr<corvane::platform::dialogs::DialogService> dialogs;

  const corvane::db::Database& database() const { return orchestrator->database(); }
};

}  // namespace corvane::commands
