/*
 * Prepares what the program needs before commands can run. The path resolver picks the database
 * file, open_storage() opens it or an in-memory substitute, the catalogue step writes capability
 * records into that database, and build_app_state() finally takes the storage over. The catalogue
 * step therefore has to come before the storage is moved into the state.
 */
#include "app/startup.h"

#include <cstdlib>
#include <system_error>

#include "core/util/log.h"
#include "core/util/text.h"
#include "platform/discovery/system_discovery.h"
#include "platform/folders/known_folders.h"

namespace corvane::startup {

std::filesystem::path resolve_database_path(const std::optional<std::string>& qrv_data_dir,
                                            const std::optional<std::filesystem::path>& local_app_data) {
  if (qrv_data_dir) {
    // Joining onto an empty value yields the bare name.
    if (qrv_data_dir->empty()) return "qrv_core.db";
    return std::filesystem::path(*qrv_data_dir) / "qrv_core.db";
  }
  if (local_app_data) return *local_app_data / "HalvornLabs" / "QRV" / "qrv_core.db";
  return "qrv_core.db";
}

std::filesystem::path resolve_database_path_from_environment() {
  std::optional<std::string> data_dir;
  // getenv gives null for an unset variable and an empty string for one set to nothing; the
  // optional keeps the two apart, because an empty value still wins over the known folder.
  if (const char* value = std::getenv("QRV_DATA_DIR"); value != nullptr) data_dir = value;
  // The known folder is only looked up when QRV_DATA_DIR is unset.
  return resolve_database_path(data_dir, data_dir ? std::nullopt : corvane::platform::folders::local_app_data_dir());
}

std::string storage_warning(const std::filesystem::path& path, const std::string& error_text) {
  return "Could not open the persistent database at " + corvane::util::path_text(path) + " (" + error_text +
         "). Running on a temporary in-memory database: jobs and audit ledger entries from this session will be "
         "lost when the app closes.";
}

std::expected<OpenedStorage, std::string> open_storage(const std::filesystem::path& path) {
  // A failure here is met again, and reported, by the open below.
  if (const auto parent = path.parent_path(); !parent.empty()) {
    std::error_code ignored;
    std::filesystem::create_directories(parent, ignored);
  }
  commands::StorageStatus status;
  // Recorded before the open, so the status names the intended file even when the session ends up
  // in memory.
  status.db_path = corvane::util::path_text(path);
  auto opened = corvane::db::open_database_file(path);
  if (opened) {
    status.persistent = true;
    return OpenedStorage{std::move(*opened), std::move(status)};
  }
  std::string warning = storage_warning(path, opened.error().message());
  // Logged before the text is moved into the status below.
  corvane::log::get("corvane")->error("{}", warning);
  auto memory = corvane::db::open_in_memory();
  // Only a failure of both opens reaches the caller as an error; a fall-back counts as success and
  // shows itself through `persistent` and `warning`.
  if (!memory) return std::unexpected("In-memory SQLite initialization failed: " + memory.error().debug());
  status.persistent = false;
  status.warning = std::move(warning);
  return OpenedStorage{std::move(*memory), std::move(status)};
}

std::vector<corvane::capabilities::Capability> register_capabilities(const corvane::db::Database& database,
                                                                      const corvane::discovery::DiscoveryEnv& env) {
  auto list = corvane::capabilities::build_capability_list(
      [&env](std::string_view name) { return corvane::discovery::locate_external_tool(env, name); });
  // The registry is informational: a record that cannot be stored keeps its earlier row.
  for (const auto& capability : list) (void)corvane::capabilities::save_capability(database, capability);
  return list;
}

void register_capability_catalogue(const corvane::db::Database& database) {
  const auto list = register_capabilities(database, corvane::platform::discovery::system_discovery_env());
  corvane::log::get("corvane")->info("Registered {} system capabilities.", list.size());
}

std::shared_ptr<const commands::AppState> build_app_state(
    OpenedStorage storage, std::shared_ptr<corvane::platform::dialogs::DialogService> dialogs) {
  // Filled through a mutable pointer, then returned as a pointer to const, so holders share it
  // read-only. The database moves into the orchestrator, while its status stays beside it in the
  // state.
  auto state = std::make_shared<commands::AppState>();
  state->dialogs = std::move(dialogs);
  state->storage_status = std::move(storage.status);
  state->orchestrator = std::make_shared<corvane::jobs::JobOrchestrator>(std::move(storage.database));
  return state;
}

}  // namespace corvane::startup
