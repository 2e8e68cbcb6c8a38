/*
 * Counts the processors in the calling thread's affinity mask, falling back to the system's online
 * count and, failing that, to one.
 */
#include "core/util/cores.h"

#include <sched.h>
#include <unistd.h>

namespace corvane::util {

unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1u;
}

}  // namespace corvane::util
