// qrv_dispatch_driver COMMAND @FILE RUNS: calls one command RUNS times through the real
// dispatcher in one process, as the page calls it in the running program (the engine module
// loaded once, the database open, the process warm), and prints each call's wall time in
// milliseconds on a line of its own. qrv-call, by contrast, pays a process start per call.
// Exits 1 with the error text when a call fails.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "core/util/log.h"
#include "tools/headless_dispatcher.h"

int main(int argc, char** argv) {
  if (argc != 4 || argv[2][0] != '@') {
    std::cerr << "usage: qrv_dispatch_driver COMMAND @FILE RUNS\n";
    return 2;
  }
  std::ifstream file(argv[2] + 1, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  if (!file) {
    std::cerr << "qrv_dispatch_driver: cannot read " << argv[2] + 1 << "\n";
    return 2;
  }
  const std::string arguments = std::move(text).str();
  const int runs = std::stoi(argv[3]);
  corvane::log::install(corvane::log::Stream::Stderr);
  auto dispatcher = corvane::tools::headless_dispatcher();
  if (!dispatcher) {
    std::cerr << dispatcher.error() << "\n";
    return 1;
  }
  for (int run = 0; run < runs; ++run) {
    const auto started = std::chrono::steady_clock::now();
    const auto answer = (*dispatcher)->call_blocking(argv[1], arguments);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
    if (!answer.ok) {
      std::cerr << answer.payload << "\n";
      return 1;
    }
    std::printf("%.0f\n", took.count());
  }
  return 0;
}
