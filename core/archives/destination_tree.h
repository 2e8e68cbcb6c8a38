// Forwarding: UniqueFd, Errno and DestinationTree live in the file layer (core/files/files.h)
// now; a DestinationTree's pending file is a files::AtomicOutput. Kept only until archives,
// vaults and backup include the layer themselves.
#pragma once

#include "core/files/files.h"

namespace corvane::archives {

using files::DestinationTree;
using files::Errno;
using files::UniqueFd;
using PendingFile = files::AtomicOutput;

}  // namespace corvane::archives
