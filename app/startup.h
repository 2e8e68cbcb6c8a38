// Start-up steps shared by the program and the developer tool: where the database file
// lives, opening it (with the in-memory fall-back), registering the capability catalogue and
// building the shared state.
//
// Thread contract: called once, on the main thread, before any command runs; except
// register_capabilities, which the capability commands also call from their worker threads.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/app_state.h"
#include "core/capabilities/capabilities.h"
#include "core/db/db.h"
#include "core/discovery/discovery.h"

namespace corvane::startup {

// First rule that applies: QRV_DATA_DIR (any value, even empty) + "qrv_core.db"; the local
// application data folder + "HalvornLabs/QRV/qrv_core.db"; the bare "qrv_core.db".
std::filesystem::path resolve_database_path(const std::optional<std::string>& qrv_data_dir,
                                            const std::optional<std::filesystem::path>& local_app_data);

// The same from the process environment and the platform's known folder.
std::filesystem::path resolve_database_path_from_environment();

struct OpenedStorage {
  corvane::db::Database database;
  commands::StorageStatus status;
};

// Opens the file database (creating its folder) or falls back to an in-memory one with the
// warning logged at error level. The error is the fatal message when even memory fails.
std::expected<OpenedStorage, std::string> open_storage(const std::filesystem::path& path);

// The fall-back warning for a failed open of `path` with `error_text`.
std::string storage_warning(const std::filesystem::path& path, const std::string& error_text);

// Builds the capability catalogue, probing with `env`, and stores every record in list order.
// A failed store is skipped without a trace; the built list is answered whatever the stores
// gave. Also the registration step of get_capabilities and rescan_capabilities.
std::vector<corvane::capabilities::Capability> register_capabilities(const corvane::db::Database& database,
                                                                      const corvane::discovery::DiscoveryEnv& env);

// Start-up's registration step on the running system; logs "Registered N system
// capabilities." at information level, N being the size of the built catalogue.
void register_capability_catalogue(const corvane::db::Database& database);

// `dialogs` may be null: no dialog can be shown then.
std::shared_ptr<const commands::AppState> build_app_state(
    OpenedStorage storage, std::shared_ptr<corvane::platform::dialogs::DialogService> dialogs = nullptr);

}  // namespace corvane::startup
