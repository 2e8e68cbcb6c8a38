// qrv-call COMMAND [JSON]: runs one command through the real dispatcher (argument reading,
// body, audit rule, writer) against the database that start-up would open (QRV_DATA_DIR is
// honoured). Prints the success JSON on standard output and exits 0, or the error text on
// standard error and exits 1. A developer and test tool; not part of the installed program.
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "app/commands/command_table.h"
#include "app/dispatch/dispatcher.h"
#include "app/runtime/elastic_pool.h"
#include "app/startup.h"
#include "core/util/log.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: qrv-call COMMAND [JSON]\n";
    return 2;
  }
  corvane::log::install(corvane::log::Stream::Stderr);
  auto storage = corvane::startup::open_storage(corvane::startup::resolve_database_path_from_environment());
  if (!storage) {
    std::cerr << storage.error() << "\n";
    return 101;
  }
  auto state = corvane::startup::build_app_state(std::move(*storage));
  auto pool = std::make_shared<corvane::runtime::ElasticPool>(1);
  auto dispatcher = corvane::dispatch::Dispatcher::create(state, corvane::commands::command_table(),
                                                          corvane::commands::audit_hook(), pool);
  if (!dispatcher) {
    std::cerr << dispatcher.error() << "\n";
    return 101;
  }
  const auto answer = (*dispatcher)->call_blocking(argv[1], argc == 3 ? argv[2] : "{}");
  if (answer.ok) {
    std::cout << answer.payload << "\n";
    return 0;
  }
  std::cerr << answer.payload << "\n";
  return 1;
}
