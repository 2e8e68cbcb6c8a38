/*
 * Hands out loggers by target name, all writing to one shared sink, with g_mutex guarding the
 * sink, the stream choice and registration. install() records the stream and loads the levels but
 * makes no sink; the first get() does that through shared_sink(), which keeps it for later
 * loggers. So install() has to run before the first get(), or its stream choice comes too late.
 */
#include "core/util/log.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include <spdlog/cfg/helpers.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace corvane::log {
namespace {

std::mutex g_mutex;
spdlog::sink_ptr g_sink;
std::atomic<bool> g_installed{false};
Stream g_stream = Stream::Stdout;

// The caller must hold g_mutex, since the check and the creation are not synchronised here.
spdlog::sink_ptr shared_sink() {
  if (!g_sink) {
    const char* no_color = std::getenv("NO_COLOR");
    if (no_color != nullptr && no_color[0] != '\0') {
      if (g_stream == Stream::Stderr) {
        g_sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
      } else {
        g_sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
      }
    } else if (g_stream == Stream::Stderr) {
      g_sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(spdlog::color_mode::always);
    } else {
      g_sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::always);
    }
    g_sink->set_formatter(std::make_unique<spdlog::pattern_formatter>("%Y-%m-%dT%H:%M:%S.%fZ %^%-5l%$ %n: %v",
                                                                       spdlog::pattern_time_type::utc));
  }
  return g_sink;
}

}  // namespace

bool install(Stream stream) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_installed.exchange(true)) return false;
  g_stream = stream;
  // Errors only unless the filter says otherwise.
  spdlog::set_level(spdlog::level::err);
  const char* filter = std::getenv("QRV_LOG");
  if (filter != nullptr && filter[0] != '\0') {
    spdlog::cfg::helpers::load_levels(filter);
  }
  return true;
}

std::shared_ptr<spdlog::logger> get(const std::string& target) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // The lock spans lookup and registration, so two threads here cannot both register one name,
  // which spdlog rejects by throwing.
  if (auto existing = spdlog::get(target)) return existing;
  auto logger = std::make_shared<spdlog::logger>(target, shared_sink());
  // initialize_logger applies the level that the filter gave this target, or the global one.
  spdlog::initialize_logger(logger);
  // Flushes after each message, so lines already logged do not wait in a buffer.
  logger->flush_on(spdlog::level::trace);
  return logger;
}

}  // namespace corvane::log
