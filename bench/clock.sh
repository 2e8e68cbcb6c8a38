# Sourced by the benchmark scripts: the wall clock, read without a child process.
#
# now_us NAME sets the variable NAME to the time now in microseconds, from bash's own clock.
# A `date` child inside a timed window adds its fork and start, milliseconds on a virtual
# machine, to every figure, ours and the peer's alike, which pulls every ratio towards 1.
now_us() { printf -v "$1" '%s' "${EPOCHREALTIME/[.,]/}"; }
