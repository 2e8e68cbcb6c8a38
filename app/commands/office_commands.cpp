// The office conversion command. convert_office_doc runs the conversion job on the machine's
// own facilities (discovery's soffice, the child-process wrapper, the system's temporary
// folder and HOME) and appends one event after success: the source as sent is the resource,
// the answer the details.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "app/commands/command_groups.h"
#include "core/discovery/discovery.h"
#include "core/documents/office_convert.h"
#include "core/records/document_records.h"
#include "platform/discovery/system_discovery.h"
#include "platform/process/process.h"

namespace corvane::commands {

namespace documents = corvane::documents;
using namespace dispatch::rows;

namespace {

documents::ChildOutcome run_child(const documents::ChildRequest& request) {
  platform::process::RunOptions options;
  options.environment = request.environment;
  if (request.time_limit.count() > 0) options.time_limit = request.time_limit;
  auto ran = platform::process::run(request.argv, options);
  documents::ChildOutcome outcome;
  outcome.started = ran.started;
  outcome.timed_out = ran.timed_out;
  outcome.exit_code = ran.exit_code;
  outcome.stdout_text = std::move(ran.stdout_text);
  outcome.stderr_text = std::move(ran.stderr_text);
  outcome.start_error = std::move(ran.error);
  return outcome;
}

// Looked up afresh on every call: LibreOffice may be installed or removed while we run.
documents::OfficeConversionEnv system_office_env() {
  documents::OfficeConversionEnv env;
  env.locate_soffice = [] {
    return corvane::discovery::locate_office_tools(platform::discovery::system_discovery_env()).libreoffice_path;
  };
  env.run_child = run_child;
  std::error_code error;
  env.temp_folder = std::filesystem::temp_directory_path(error);
  if (error) env.temp_folder = "/tmp";
  if (const char* home = std::getenv("HOME"); home && *home) env.home = std::string(home);
  return env;
}

}  // namespace

std::vector<dispatch::CommandSpec> office_command_specs() {
  return {
      command("convert_office_doc", takes(arg<documents::OfficeConvertOptions>("options")),
              [](const documents::OfficeConvertOptions& options) {
                return documents::convert_office_doc_job(options, system_office_env());
              })
          .audit("OFFICE_CONVERT", [](const documents::DocumentOperationResult&,
                                      const documents::OfficeConvertOptions& options) { return options.source_path; }),
  };
}

}  // namespace corvane::commands
