// The heap of the programs that run the commands (linked with jemalloc, see
// cmake/engines.cmake). A command's process is short and builds most of its data at once: with
// the kernel's 4 KiB pages every fresh page of the heap is a fault of its own, which on a
// virtual machine costs as much as the work done in it. Memory asked for in 2 MiB pages is
// faulted in a five-hundredth as often; jemalloc reads this setting before the first allocation.
extern "C" {
// NOLINTNEXTLINE: the name and form are jemalloc's.
const char* malloc_conf = "thp:always,metadata_thp:auto";
}
