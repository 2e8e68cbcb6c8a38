// How many processors this process may run on: the count its threads and shares are sized by.
//
// Thread contract: any thread; each call asks the system again.
#pragma once

namespace corvane::util {

// The processors in this process's affinity mask (what `taskset` or a container leaves it), at
// least 1. A mask wider than the C library's set (more than 1024 processors) or no answer
// counts the processors online instead.
unsigned usable_cores();

}  // namespace corvane::util
