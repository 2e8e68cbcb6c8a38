// The capability registry and the adapter reports. None of them reads an argument (any keys
// sent are ignored) or appends an audit event; each call probes the machine afresh.
#include "app/commands/command_groups.h"
#include "app/startup.h"
#include "core/discovery/discovery.h"
#include "core/records/core_records.h"
#include "platform/discovery/system_discovery.h"

namespace corvane::commands {

using namespace dispatch::rows;
using corvane::platform::discovery::system_discovery_env;

std::vector<dispatch::CommandSpec> capability_command_specs() {
  return {
      // Registers the catalogue afresh and answers the table as stored, in identifier order.
      command("get_capabilities",
              [](const AppState& state) {
                (void)startup::register_capabilities(state.database(), system_discovery_env());
                return corvane::capabilities::list_capabilities(state.database());
              }),
      // Registers the catalogue afresh and answers the records just built, in build order.
      command("rescan_capabilities",
              [](const AppState& state) { return startup::register_capabilities(state.database(), system_discovery_env()); }),
      command("detect_office_adapters", [] { return corvane::discovery::locate_office_tools(system_discovery_env()); }),
      command("detect_ffmpeg_adapters", [] { return corvane::discovery::detect_ffmpeg(system_discovery_env()); }),
  };
}

}  // namespace corvane::commands
