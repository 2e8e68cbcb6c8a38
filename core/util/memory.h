// Advice to the kernel about large buffers a program fills once, such as the text of a large
// answer or the item list behind it.
//
// Thread contract: pure functions of their arguments; any thread.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace corvane::util {

// Buffers below this size are left as they are: they span few pages.
inline constexpr std::size_t kLargeBufferBytes = std::size_t{4} << 20;

// Asks for the whole 2 MiB pieces inside [data, data + bytes) to be backed by huge pages
// where the system leaves that to the program (transparent huge pages in "madvise" mode).
// A buffer of megabytes written front to back otherwise takes one page fault per 4 KiB, each
// microseconds (many more under virtualisation); with the advice it takes one per 2 MiB. Only
// the pieces actually written get memory. Purely a hint: the buffer's contents and use do not
// change, and a refusal (an older kernel, huge pages turned off) is ignored.
inline void advise_large_buffer(const void* data, std::size_t bytes) {
  if (bytes < kLargeBufferBytes) return;
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (start + bytes) & ~(kHugePage - 1);
  if (end <= first) return;
#ifdef MADV_HUGEPAGE
  (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#endif
}

}  // namespace corvane::util
