// The program's entry point: start-up in its fixed order, then the window's event loop on
// the main thread for the rest of the run. A fatal start-up failure writes one message to
// standard error and ends the process with exit code 101.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "app/commands/command_table.h"
#include "app/dispatch/dispatcher.h"
#include "app/program_dialogs.h"
#include "app/runtime/elastic_pool.h"
#include "app/startup.h"
#include "core/util/log.h"
#include "platform/assets/asset_table.h"
#include "platform/shell/shell.h"

namespace {

constexpr int kFatalExitCode = 101;
constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::exit(kFatalExitCode);
}

struct ContextJob {
  corvane::platform::shell::ShellConfig config;
  bool automation = false;
  bool built = false;
};

void* build_context(void* raw) {
  auto* job = static_cast<ContextJob*>(raw);
  try {
    job->config.assets = &corvane::platform::assets::embedded_assets();
    job->config.automation = job->automation;
    job->built = true;
  } catch (...) {
    job->built = false;
  }
  return nullptr;
}

// Builds the application context on its own thread with an 8 MiB stack; the main thread waits.
corvane::platform::shell::ShellConfig build_context_on_thread(bool automation) {
  ContextJob job;
  job.automation = automation;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackBytes);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attributes, build_context, &job);
  pthread_attr_destroy(&attributes);
  if (rc != 0) {
    fatal(std::string("failed to spawn the thread with an 8 MiB stack that creates the generated application "
                      "context: ") + std::strerror(rc));
  }
  pthread_setname_np(thread, "gen-app-context");
  pthread_join(thread, nullptr);
  if (!job.built) fatal("the generated application context failed during its creation");
  return std::move(job.config);
}

}  // namespace

int main(int argc, char** argv) {
  bool automation = false;
  for (int i = 1; i < argc; i++) {
    if (std::string_view(argv[i]) == "--automation") automation = true;
  }

  if (!corvane::log::install()) fatal("failed to install the console logger: a logger is already installed");
  const auto log = corvane::log::get("corvane");
  log->info("Starting Corvane (QRV) desktop engine...");

  const auto db_path = corvane::startup::resolve_database_path_from_environment();
  auto storage = corvane::startup::open_storage(db_path);
  if (!storage) fatal(storage.error());

  // Before the shell exists, so that the first command finds the catalogue stored.
  corvane::startup::register_capability_catalogue(storage->database);

  auto state = corvane::startup::build_app_state(std::move(*storage), corvane::make_program_dialog_service());

  auto pool = std::make_shared<corvane::runtime::ElasticPool>(std::max(2u, std::thread::hardware_concurrency()));
  auto created = corvane::dispatch::Dispatcher::create(state, corvane::commands::command_table(),
                                                       corvane::commands::audit_hook(), pool);
  if (!created) fatal(created.error());
  auto dispatcher = std::move(*created);

  auto config = build_context_on_thread(automation);
  config.invoke = [dispatcher](corvane::platform::shell::Call call, corvane::platform::shell::Reply reply) {
    return dispatcher->invoke(std::move(call), std::move(reply));
  };

  std::string error;
  const int rc = corvane::platform::shell::run_shell(config, error);
  if (rc != 0) {
    state->database().close_for_exit();
    fatal("error while running the desktop application: " + error);
  }
  // Worker threads may still hold answers for a page that is gone; end without waiting for them.
  // The database goes first: its log is written back into the main file, so that the file
  // alone holds the session's data, and a task still running waits for the end instead.
  state->database().close_for_exit();
  std::fflush(stdout);
  std::_Exit(0);
}
