#include "core/util/time.h"

#include <cstdint>
#include <ctime>
#include <limits>

#include <fmt/format.h>

namespace corvane::util {

namespace {

constexpr const char* kOutOfRange = "input is out of range";
constexpr const char* kInvalid = "input contains invalid characters";
constexpr const char* kTooShort = "premature end of input";
constexpr const char* kTooLong = "trailing input";

// The civil date of a day count since 1970-01-01 (proleptic Gregorian), for any count.
struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

CivilDate civil_from_days(std::int64_t days) {
  days += 719468;  // from 0000-03-01, so that a leap day ends each 400-year era's year
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto day_of_era = static_cast<std::uint64_t>(days - era * 146097);
  const std::uint64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::uint64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::uint64_t shifted_month = (5 * day_of_year + 2) / 153;  // March is 0
  const auto day = static_cast<unsigned>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  const std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

// Writes `value` as exactly `width` decimal digits (zero-padded) and moves `at` past them.
void put_digits(char*& at, std::uint64_t value, int width) {
  for (int place = width - 1; place >= 0; --place) {
    at[place] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  at += width;
}

// Date, time of day and the fewest fraction digits that keep the sub-second part exactly;
// `nanos` is below one second. Plans and listings write one per file, so the text is laid out
// by hand into one buffer and allocated once; only a year outside 0000-9999 goes through fmt.
std::string format_utc(std::int64_t unix_seconds, std::int64_t nanos, std::string_view zone) {
  const std::int64_t days = (unix_seconds >= 0 ? unix_seconds : unix_seconds - 86399) / 86400;
  const std::int64_t total = unix_seconds - days * 86400;
  const CivilDate date = civil_from_days(days);
  // A 64-bit year takes at most 20 characters, the rest of the date and the time 15, the
  // fraction 10; the zone is copied after them.
  char text[48];
  char* at = text;
  if (date.year >= 0 && date.year <= 9999) {
    put_digits(at, static_cast<std::uint64_t>(date.year), 4);
    *at++ = '-';
    put_digits(at, date.month, 2);
    *at++ = '-';
    put_digits(at, date.day, 2);
  } else {
    at = fmt::format_to(at, "{:04}-{:02}-{:02}", date.year, date.month, date.day);
  }
  *at++ = 'T';
  put_digits(at, static_cast<std::uint64_t>(total / 3600), 2);
  *at++ = ':';
  put_digits(at, static_cast<std::uint64_t>((total / 60) % 60), 2);
  *at++ = ':';
  put_digits(at, static_cast<std::uint64_t>(total % 60), 2);
  if (nanos != 0) {
    *at++ = '.';
    const auto fraction = static_cast<std::uint64_t>(nanos);
    if (fraction % 1'000'000 == 0) {
      put_digits(at, fraction / 1'000'000, 3);
    } else if (fraction % 1'000 == 0) {
      put_digits(at, fraction / 1'000, 6);
    } else {
      put_digits(at, fraction, 9);
    }
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(at - text) + zone.size());
  out.append(text, static_cast<std::size_t>(at - text));
  out.append(zone);
  return out;
}

// A cursor over the text with the reading rules of the date-time grammar: a field of fixed
// width is cut short when too few characters remain, and invalid when one is not a digit.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  const char* digits(std::size_t count, int& value) {
    if (text_.size() - pos_ < count) return kTooShort;
    int v = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text_[pos_ + i];
      if (c < '0' || c > '9') return kInvalid;
      v = v * 10 + (c - '0');
    }
    pos_ += count;
    value = v;
    return nullptr;
  }

  const char* expect(std::string_view allowed) {
    if (pos_ >= text_.size()) return kTooShort;
    if (allowed.find(text_[pos_]) == std::string_view::npos) return kInvalid;
    ++pos_;
    return nullptr;
  }

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  void advance() { ++pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

Timestamp now_utc() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

std::string format_utc(Timestamp t, std::string_view zone) {
  const auto secs = std::chrono::floor<std::chrono::seconds>(t);
  return format_utc(secs.time_since_epoch().count(), static_cast<std::int64_t>((t - secs).count()), zone);
}

std::string format_stored_timestamp(Timestamp t) { return format_utc(t, "+00:00"); }

std::string format_json_timestamp(Timestamp t) { return format_utc(t, "Z"); }

std::string format_stored_time(std::int64_t unix_seconds, std::uint32_t nanoseconds) {
  unix_seconds += nanoseconds / 1'000'000'000;
  return format_utc(unix_seconds, nanoseconds % 1'000'000'000, "+00:00");
}

std::expected<Timestamp, std::string> parse_rfc3339(std::string_view text) {
  Scanner s(text);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  const auto fail = [](const char* reason) { return std::unexpected(std::string(reason)); };

  if (auto e = s.digits(4, year)) return fail(e);
  if (auto e = s.expect("-")) return fail(e);
  if (auto e = s.digits(2, month)) return fail(e);
  if (month < 1 || month > 12) return fail(kOutOfRange);
  if (auto e = s.expect("-")) return fail(e);
  if (auto e = s.digits(2, day)) return fail(e);
  if (day < 1 || day > 31) return fail(kOutOfRange);
  if (auto e = s.expect("Tt ")) return fail(e);
  if (auto e = s.digits(2, hour)) return fail(e);
  if (hour > 23) return fail(kOutOfRange);
  if (auto e = s.expect(":")) return fail(e);
  if (auto e = s.digits(2, minute)) return fail(e);
  if (minute > 59) return fail(kOutOfRange);
  if (auto e = s.expect(":")) return fail(e);
  if (auto e = s.digits(2, second)) return fail(e);
  if (second > 60) return fail(kOutOfRange);

  std::int64_t nanos = 0;
  if (!s.at_end() && s.peek() == '.') {
    s.advance();
    if (s.at_end()) return fail(kTooShort);
    int taken = 0;
    while (!s.at_end() && s.peek() >= '0' && s.peek() <= '9') {
      // Digits past the ninth are below a nanosecond and are dropped.
      if (taken < 9) {
        nanos = nanos * 10 + (s.peek() - '0');
        ++taken;
      }
      s.advance();
    }
    if (taken == 0) return fail(kInvalid);
    for (; taken < 9; ++taken) nanos *= 10;
  }

  std::int64_t offset_seconds = 0;
  if (s.at_end()) return fail(kTooShort);
  const char zone = s.peek();
  if (zone == 'Z' || zone == 'z') {
    s.advance();
  } else if (zone == '+' || zone == '-') {
    s.advance();
    int oh = 0, om = 0;
    if (auto e = s.digits(2, oh)) return fail(e);
    if (auto e = s.expect(":")) return fail(e);
    if (auto e = s.digits(2, om)) return fail(e);
    if (oh > 23 || om > 59) return fail(kOutOfRange);
    offset_seconds = (oh * 3600 + om * 60) * (zone == '-' ? -1 : 1);
  } else {
    return fail(kInvalid);
  }
  if (!s.at_end()) return fail(kTooLong);

  using namespace std::chrono;
  const year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                           std::chrono::day{static_cast<unsigned>(day)}};
  if (!ymd.ok()) return fail(kOutOfRange);
  // A leap second (:60) is taken as the first instant of the next minute.
  const std::int64_t day_count = sys_days{ymd}.time_since_epoch().count();
  const std::int64_t secs = day_count * 86400 + hour * 3600 + minute * 60 + second - offset_seconds;
  const __int128 total = static_cast<__int128>(secs) * 1'000'000'000 + nanos;
  if (total > std::numeric_limits<std::int64_t>::max() || total < std::numeric_limits<std::int64_t>::min()) {
    return fail(kOutOfRange);
  }
  return Timestamp{nanoseconds{static_cast<std::int64_t>(total)}};
}

std::optional<Timestamp> parse_stored_timestamp(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto parsed = parse_rfc3339(*text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

std::uint64_t whole_milliseconds(std::chrono::steady_clock::duration span) {
  const auto count = std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
  return count > 0 ? static_cast<std::uint64_t>(count) : 0;
}

DosTime dos_time_now_utc() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  if (utc.tm_year < 80) return {0, static_cast<std::uint16_t>((1 << 5) | 1)};
  return {static_cast<std::uint16_t>((utc.tm_hour << 11) | (utc.tm_min << 5) | (utc.tm_sec / 2)),
          static_cast<std::uint16_t>(((utc.tm_year - 80) << 9) | ((utc.tm_mon + 1) << 5) | utc.tm_mday)};
}

}  // namespace corvane::util
