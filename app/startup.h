// Start-up steps shared by the program and the developer tool: where the database file
// lives, opening it (with the in-memory fall-back) and building the shared state.
//
// Thread contract: called once, on the main thread, before any command runs.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/commands/app_state.h"
#include "core/db/db.h"

namespace corvane::startup {

// First rule that applies: QRV_DATA_DIR (any value, even empty) + "qrv_core.db"; the local
// application data folder + "HalvornLabs/QRV/qrv_core.db"; the bare "qrv_core.db".
std::filesystem::path resolve_database_path(const std::optional<std::string>& qrv_data_dir,
                                            const std::optional<std::filesystem::path>& local_app_data);

// The same from the process environment and the platform's known folder.
std::filesystem::path resolve_database_path_from_environment();

struct OpenedStorage {
  qrv_core::db::Database database;
  commands::StorageStatus status;
};

// Opens the file database (creating its folder) or falls back to an in-memory one with the
// warning logged at error level. The error is the fatal message when even memory fails.
std::expected<OpenedStorage, std::string> open_storage(const std::filesystem::path& path);

// The fall-back warning for a failed open of `path` with `error_text`.
std::string storage_warning(const std::filesystem::path& path, const std::string& error_text);

std::shared_ptr<const commands::AppState> build_app_state(OpenedStorage storage);

}  // namespace corvane::startup
