// Timestamps: UTC instants with nanosecond precision, and their two text forms.
//   stored form (database columns): 2025-03-01T09:15:00.250+00:00
//   JSON form (command answers):    2025-03-01T09:15:00.250Z
// Both use no fraction for whole seconds, else 3, 6 or 9 digits: the fewest that hold the
// sub-second part exactly. Text order of stored forms equals time order.
//
// Thread contract: pure functions; safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::util {

using Timestamp = std::chrono::sys_time<std::chrono::nanoseconds>;

Timestamp now_utc();

// "YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]+00:00"
std::string format_stored_timestamp(Timestamp t);
// "YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]Z"
std::string format_json_timestamp(Timestamp t);

// The stored form of a time given as whole seconds since 1970-01-01T00:00:00 UTC and
// nanoseconds into the second (as file systems give them), for any such time: a Timestamp's
// nanosecond count covers only the years 1678 to 2262. Years after 9999 get more digits.
std::string format_stored_time(std::int64_t unix_seconds, std::uint32_t nanoseconds);

// RFC 3339 date and time with an offset ("Z", "z" or +hh:mm / -hh:mm), fraction of up to
// nine digits optional; date and time separated by 'T', 't' or a blank. The instant is
// converted to UTC. The error is one of the fixed reason texts:
// "input is out of range", "no possible date and time matching input",
// "input is not enough for unique date and time", "input contains invalid characters",
// "premature end of input", "trailing input".
std::expected<Timestamp, std::string> parse_rfc3339(std::string_view text);

// Whole milliseconds of a span (rounded down; 0 for a negative one), and the whole
// milliseconds elapsed on the steady clock since `start`: the `duration_ms` of every report.
std::uint64_t whole_milliseconds(std::chrono::steady_clock::duration span);
inline std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  return whole_milliseconds(std::chrono::steady_clock::now() - start);
}

// The DOS time and date fields of now in UTC, for ZIP entries (libzip's zip_file_set_mtime
// would take local time); a clock before 1980, which they cannot hold, gives 1980-01-01 00:00.
struct DosTime {
  std::uint16_t time = 0;
  std::uint16_t date = 0;
};
DosTime dos_time_now_utc();

// Lenient read of a stored optional time: absent or unparsable gives nullopt.
std::optional<Timestamp> parse_stored_timestamp(const std::optional<std::string>& text);

}  // namespace corvane::util
