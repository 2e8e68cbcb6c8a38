// The discovery environment of the running system: the process environment, the program's
// own folder and the file system (core/discovery), plus the "-version" run of a found FFmpeg
// through the argv-only child-process wrapper.
//
// Thread contract: the returned environment holds no state; its functions may be called from
// several threads at once. run_version blocks until the child has ended or was killed.
#pragma once

#include <chrono>

#include "core/discovery/discovery.h"

namespace corvane::platform::discovery {

// How long a "-version" run may take before it is killed and counted as not startable: a
// hanging child must not keep the window from opening.
inline constexpr std::chrono::milliseconds kVersionTimeLimit{5000};

// posix_discovery_env() with run_version: `program -version`, standard input from the null
// device, both output pipes read, killed after `version_time_limit`; nullopt when the program
// could not be started or was killed. The exit status is not looked at.
corvane::discovery::DiscoveryEnv system_discovery_env(std::chrono::milliseconds version_time_limit = kVersionTimeLimit);

}  // namespace corvane::platform::discovery
