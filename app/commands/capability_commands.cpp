// The capability registry and the adapter reports. None of them reads an argument (any keys
// sent are ignored) or appends an audit event; each call probes the machine afresh.
#include "app/commands/command_groups.h"
#include "app/startup.h"
#include "core/discovery/discovery.h"
#include "core/records/core_records.h"
#include "platform/discovery/system_discovery.h"

namespace corvane::commands {
namespace {

namespace records = corvane::records;

// Registers the catalogue afresh and answers the table as stored, in identifier order.
dispatch::CommandOutcome get_capabilities(const AppState& state, const records::ArgObject&) {
  (void)startup::register_capabilities(state.database(), corvane::platform::discovery::system_discovery_env());
  auto listed = dispatch::core_result(corvane::capabilities::list_capabilities(state.database()));
  if (!listed) return std::unexpected(std::move(listed.error()));
  return dispatch::CommandSuccess{records::json_text(*listed)};
}

// Registers the catalogue afresh and answers the records just built, in build order.
dispatch::CommandOutcome rescan_capabilities(const AppState& state, const records::ArgObject&) {
  const auto built = startup::register_capabilities(state.database(), corvane::platform::discovery::system_discovery_env());
  return dispatch::CommandSuccess{records::json_text(built)};
}

dispatch::CommandOutcome detect_office_adapters(const AppState&, const records::ArgObject&) {
  const auto status = corvane::discovery::locate_office_tools(corvane::platform::discovery::system_discovery_env());
  return dispatch::CommandSuccess{records::json_text(status)};
}

dispatch::CommandOutcome detect_ffmpeg_adapters(const AppState&, const records::ArgObject&) {
  const auto status = corvane::discovery::detect_ffmpeg(corvane::platform::discovery::system_discovery_env());
  return dispatch::CommandSuccess{records::json_text(status)};
}

}  // namespace

std::vector<dispatch::CommandSpec> capability_command_specs() {
  return {
      {"get_capabilities", "", get_capabilities},
      {"rescan_capabilities", "", rescan_capabilities},
      {"detect_office_adapters", "", detect_office_adapters},
      {"detect_ffmpeg_adapters", "", detect_ffmpeg_adapters},
  };
}

}  // namespace corvane::commands
