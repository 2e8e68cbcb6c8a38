/*
 * Extends the POSIX discovery environment with a blocking run_version whose answer is whatever the
 * child wrote to standard output.
 */
#include "platform/discovery/system_discovery.h"

#include "platform/process/process.h"

namespace corvane::platform::discovery {

corvane::discovery::DiscoveryEnv system_discovery_env(std::chrono::milliseconds version_time_limit) {
  auto env = corvane::discovery::posix_discovery_env();
  // The limit is captured by value because the lambda outlives this call.
  env.run_version = [version_time_limit](const std::filesystem::path& program) -> std::optional<std::string> {
    process::RunOptions options;
    options.time_limit = version_time_limit;
    auto result = process::run({program.native(), "-version"}, options);
    if (!result.started || result.timed_out) return std::nullopt;
    return std::move(result.stdout_text);
  };
  return env;
}

}  // namespace corvane::platform::discovery
