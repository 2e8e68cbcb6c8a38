// The dispatcher of a program without a window (qrv-call, the benchmark drivers): the database
// that start-up would open (QRV_DATA_DIR is honoured), the application state, the command table
// with its audit rule, and one pool thread. The error text when any of it cannot be set up.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "app/commands/command_table.h"
#include "app/dispatch/dispatcher.h"
#include "app/runtime/elastic_pool.h"
#include "app/startup.h"

namespace corvane::tools {

inline std::expected<std::shared_ptr<dispatch::Dispatcher>, std::string> headless_dispatcher() {
  auto storage = startup::open_storage(startup::resolve_database_path_from_environment());
  if (!storage) return std::unexpected(std::move(storage.error()));
  auto state = startup::build_app_state(std::move(*storage));
  auto pool = std::make_shared<runtime::ElasticPool>(1);
  return dispatch::Dispatcher::create(state, commands::command_table(), commands::audit_hook(), pool);
}

}  // namespace corvane::tools
