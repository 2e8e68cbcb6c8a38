// Logging: one console logger per log target ("corvane", "corvane::db::migrations", ...),
// all writing to one standard-output sink. The level filter comes from the environment
// variable QRV_LOG in spdlog's syntax ("info", "warn,corvane=info"); unset or empty lets only
// errors through. Colour is off when NO_COLOR is set to a non-empty value.
//
// Thread contract: install() once at start-up before any other thread logs; get() and the
// returned loggers may be used from any thread.
#pragma once

#include <memory>
#include <string>

#include <spdlog/logger.h>

namespace corvane::log {

enum class Stream { Stdout, Stderr };

// Installs the process-wide console logging (the program writes to standard output; tools
// whose standard output carries their answer log to standard error). Answers false when it
// was already installed.
bool install(Stream stream = Stream::Stdout);

// The logger of one target; created on first use with the level the filter gives it.
std::shared_ptr<spdlog::logger> get(const std::string& target);

}  // namespace corvane::log
