// The storage queries' child processes: argument vectors only, a time limit, and the rules by
// which a run's outputs count as an answer.
#include <fmt/format.h>

#include "core/storage/storage.h"
#include "core/util/text.h"

namespace corvane::storage {

CoreResult<std::string> run_storage_query(const StorageEnv& env, std::string_view name,
                                          const std::vector<std::string>& argv) {
  ProgramRun run = env.run(argv);
  if (!run.started) {
    return std::unexpected(CoreError::Io(fmt::format("Failed to launch {} for storage query: {}", name, run.error)));
  }
  if (run.timed_out) {
    return std::unexpected(CoreError::Io(
        fmt::format("Storage query failed: {} did not finish within {} seconds", name, env.time_limit.count())));
  }
  // A non-zero exit with output still answers: smartctl's exit code is a bit mask of the
  // drive's findings, and its JSON says more than the code.
  if (run.exit_code == 0 || !run.stdout_text.empty()) return util::lossy_utf8(run.stdout_text);
  return std::unexpected(CoreError::Io(
      fmt::format("Storage query failed: {}", util::trim_unicode_space(util::lossy_utf8(run.stderr_text)))));
}

std::vector<std::string> powershell_arguments(std::string script) {
  return {"powershell.exe", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command",
          std::move(script)};
}

CoreResult<std::string> run_powershell(const StorageEnv& env, std::string script) {
  return run_storage_query(env, "PowerShell", powershell_arguments(std::move(script)));
}

std::optional<std::pair<bool, std::string>> run_hidden_command(const StorageEnv& env, const std::string& program,
                                                               const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ProgramRun run = env.run(argv);
  if (!run.started || run.timed_out) return std::nullopt;
  return std::make_pair(run.exit_code == 0, util::lossy_utf8(run.stdout_text));
}

}  // namespace corvane::storage
