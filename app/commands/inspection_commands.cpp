// The file-inspection commands: inspect_file, hash_file and verify_checksum. They change
// nothing and append no audit event.
#include <filesystem>

#include "app/commands/command_groups.h"
#include "core/hashing/hashing.h"
#include "core/inspection/inspection.h"
#include "core/records/inspection_records.h"

namespace corvane::commands {

using namespace dispatch::rows;

// Builds three rows that turn the received path text into a filesystem path and return the
// inspection or hashing engine's result as the answer. No row keeps state between calls or depends
// on another having run first.
std::vector<dispatch::CommandSpec> inspection_command_specs() {
  return {
      command("inspect_file", takes(arg<std::string>("path")),
              [](const std::string& path) { return corvane::inspection::inspect_file_job(std::filesystem::path(path)); }),
      command("hash_file", takes(arg<std::string>("path")),
              [](const std::string& path) { return corvane::hashing::hash_file_multi(std::filesystem::path(path)); }),
      command("verify_checksum", takes(arg<std::string>("path"), arg<std::string>("expectedHex")),
              [](const std::string& path, const std::string& expected) {
                // The expected hex goes on exactly as received, with no trimming or check here, so
                // malformed text is left for the job to judge.
                return corvane::hashing::verify_checksum_job(std::filesystem::path(path), expected);
              }),
  };
}

}  // namespace corvane::commands
