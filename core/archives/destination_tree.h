// Forwarding: UniqueFd, Errno and DestinationTree live in the file layer (core/files/files.h);
// a DestinationTree's pending file is a files::AtomicOutput. The archives module no longer
// uses this header; it stays only until vaults and backup include the layer themselves.
#pragma once

#include "core/files/files.h"

namespace corvane::archives {

using files::DestinationTree;
using files::Errno;
using files::UniqueFd;
using PendingFile = files::AtomicOutput;

}  // namespace corvane::archives
