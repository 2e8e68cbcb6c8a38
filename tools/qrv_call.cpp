// qrv-call COMMAND [JSON | - | @FILE]: runs one command through the real dispatcher (argument
// reading, body, audit rule, writer) against the database that start-up would open
// (QRV_DATA_DIR is honoured). The arguments are the JSON text itself, "-" for standard input,
// or "@" and a file's path (a large plan does not fit in one command-line argument). Prints the
// success JSON on standard output and exits 0, or the error text on standard error and exits 1.
// A developer and test tool; not part of the installed program.
#include <sys/stat.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "core/util/log.h"
#include "tools/headless_dispatcher.h"

namespace {

// The JSON text named by the second argument, or nothing when it cannot be read.
std::optional<std::string> read_arguments(const std::string& given) {
  if (given == "-") {
    std::ostringstream text;
    text << std::cin.rdbuf();
    if (std::cin.bad()) return std::nullopt;
    return std::move(text).str();
  }
  if (!given.starts_with('@')) return given;
  // In blocks, into a text sized from the file: a plan of 50,000 files is ten megabytes, and a
  // character-wise read of it costs more than the command's own work on an unchanged target.
  std::FILE* file = std::fopen(given.c_str() + 1, "rb");
  if (file == nullptr) return std::nullopt;
  std::string text;
  struct stat facts {};
  if (::fstat(::fileno(file), &facts) == 0 && S_ISREG(facts.st_mode)) text.reserve(static_cast<std::size_t>(facts.st_size));
  char block[1 << 16];
  for (std::size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;) text.append(block, got);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return std::nullopt;
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: qrv-call COMMAND [JSON | - | @FILE]\n";
    return 2;
  }
  const auto arguments = read_arguments(argc == 3 ? argv[2] : "{}");
  if (!arguments) {
    std::cerr << "qrv-call: cannot read the arguments from " << argv[2] << "\n";
    return 2;
  }
  corvane::log::install(corvane::log::Stream::Stderr);
  auto dispatcher = corvane::tools::headless_dispatcher();
  if (!dispatcher) {
    std::cerr << dispatcher.error() << "\n";
    return 101;
  }
  const auto answer = (*dispatcher)->call_blocking(argv[1], *arguments);
  if (answer.ok) {
    std::cout << answer.payload << "\n";
    return 0;
  }
  std::cerr << answer.payload << "\n";
  return 1;
}
