// UUIDs (generation, the accepted shapes, the refusal reasons) and timestamps (the two text
// forms, RFC 3339 reading and its reason texts).

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "core/util/time.h"
#include "core/util/uuid.h"

namespace {

using corvane::util::format_json_timestamp;
using corvane::util::format_stored_timestamp;
using corvane::util::parse_rfc3339;
using corvane::util::parse_stored_timestamp;
using corvane::util::Timestamp;
using corvane::util::Uuid;
using namespace std::chrono_literals;

// Builds an expected instant from a UTC calendar date and a time of day. sys_days carries no time
// zone, so the result does not depend on the machine's TZ. The date is not checked: day 30 of
// February 2024 would silently become 1 March.
Timestamp at(int y, unsigned m, unsigned d, std::chrono::nanoseconds in_day) {
  return Timestamp{std::chrono::sys_days{std::chrono::year{y} / m / d} + in_day};
}

TEST(UtilUuid, GeneratesDistinctVersion4Values) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const Uuid u = Uuid::generate_v4();
    // The high half of byte 6 holds the version, and the top two bits of byte 8 hold the variant,
    // binary 10. Masking with 0xC0 therefore gives 0x80 for a byte from 0x80 to 0xBF; the
    // remaining bits are free.
    EXPECT_EQ(u.bytes[6] >> 4, 4);
    EXPECT_EQ(u.bytes[8] & 0xC0, 0x80);
    const std::string text = u.to_string();
    EXPECT_EQ(Uuid::parse(text).value(), u);
    seen.insert(text);
  }
  // The set drops repeats, so a single duplicate among the 64 texts would leave 63.
  EXPECT_EQ(seen.size(), 64u);
}

TEST(UtilUuid, AcceptsFourShapesInEitherCase) {
  const std::string canonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  // Seven spellings of one value: hyphenated, 32 bare digits, braced, and behind a urn:uuid:
  // prefix whose own case does not matter either. They must all print as the lower-case hyphenated
  // form.
  for (const char* text : {"67e55044-10b1-426f-9247-bb680e5fe0c8", "67E55044-10B1-426F-9247-BB680E5FE0C8",
                           "67e5504410b1426f9247bb680e5fe0c8", "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
                           "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8", "URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8",
                           "Urn:Uuid:67E55044-10B1-426F-9247-BB680E5FE0C8"}) {
    auto u = Uuid::parse(text);
    ASSERT_TRUE(u) << text << ": " << u.error();
    EXPECT_EQ(u->to_string(), canonical);
  }
  // The nil value has neither version nor variant bits set, so parsing must not insist on version
  // 4. A generated value can't be nil, because its version half-byte is 4.
  auto nil = Uuid::parse("00000000-0000-0000-0000-000000000000");
  ASSERT_TRUE(nil);
  EXPECT_TRUE(nil->is_nil());
  EXPECT_FALSE(Uuid::generate_v4().is_nil());
}

TEST(UtilUuid, RefusalReasons) {
  // The rows also fix which fault is named first. A bad character wins over a wrong length or
  // grouping, the group count wins over group lengths, and of two wrong groups the earlier is
  // reported. Positions count from the start of the whole input: the bad digit at 7 moves to 16
  // behind the nine-byte prefix, and 35 becomes 36 behind a brace. Bare digits behind the prefix
  // count as one group, not as the unhyphenated shape.
  const std::pair<const char*, const char*> cases[] = {
      {"", "invalid length: found 0"},
      {"abc", "invalid length: found 3"},
      {"67e5504410b1426f9247bb680e5fe0c", "invalid length: found 31"},
      // Positions are byte offsets counted from 0: the 8th character is at 7.
      {"67e5504g-10b1-426f-9247-bb680e5fe0c8", "invalid character: found `g` at 7"},
      {"67e55044-10b1-426f-9247-bb680e5fe0cg", "invalid character: found `g` at 35"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0cg}", "invalid character: found `g` at 36"},
      {"urn:uuid:67e5504g-10b1-426f-9247-bb680e5fe0c8", "invalid character: found `g` at 16"},
      {"URN:UUID:67e5504g-10b1-426f-9247-bb680e5fe0c8", "invalid character: found `g` at 16"},
      {"67e55044-10b1-426f-9247-bb680e5fé", "invalid character: found `é` at 32"},
      {"yesterday", "invalid character: found `y` at 0"},
      {"67e55044-10b1-426f-9247bb680e5fe0c8", "invalid group count: expected 5, found 4"},
      {"urn:uuid:67e5504410b1426f9247bb680e5fe0c8", "invalid group count: expected 5, found 1"},
      {"67e5504-410b1-426f-9247-bb680e5fe0c8", "invalid group length in group 0: expected 8, found 7"},
      {"67e55044-10b1-426f9-247-bb680e5fe0c8", "invalid group length in group 2: expected 4, found 5"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c8a", "invalid group length in group 4: expected 12, found 13"},
      {"urm:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8", "invalid character: found `u` at 0"},
  };
  for (const auto& [text, reason] : cases) {
    auto u = Uuid::parse(text);
    ASSERT_FALSE(u) << text;
    EXPECT_EQ(u.error(), reason) << text;
  }
}

TEST(UtilTimestamp, FormsUseTheFewestFractionDigits) {
  const auto base = at(2024, 3, 5, 7h + 8min + 9s);
  // The fraction has 0, 3, 6 or 9 digits, the shortest that loses nothing: 120 ms gives .120 and
  // 10 ns needs all nine. The 1969 row is 500 ms before the epoch, so its negative count must be
  // split by rounding down, to -1 s plus 500 ms; rounding toward zero would print the wrong
  // second.
  const std::pair<Timestamp, const char*> cases[] = {
      {base, "2024-03-05T07:08:09Z"},
      {base + 120ms, "2024-03-05T07:08:09.120Z"},
      {base + 1us, "2024-03-05T07:08:09.000001Z"},
      {base + 123456789ns, "2024-03-05T07:08:09.123456789Z"},
      {base + 10ns, "2024-03-05T07:08:09.000000010Z"},
      {at(1969, 12, 31, 23h + 59min + 59s + 500ms), "1969-12-31T23:59:59.500Z"},
  };
  for (const auto& [t, text] : cases) {
    EXPECT_EQ(format_json_timestamp(t), text);
    EXPECT_EQ(parse_rfc3339(text).value(), t) << text;
  }
  // The stored form ends in +00:00 instead of Z, which the text order relies on: '+' sorts before
  // '.' and before the digits, so a whole second comes ahead of the same second with a fraction.
  // 'Z' would sort after them.
  EXPECT_EQ(format_stored_timestamp(base + 250ms), "2024-03-05T07:08:09.250+00:00");
  EXPECT_EQ(parse_rfc3339(format_stored_timestamp(base + 250ms)).value(), base + 250ms);
  // Stored forms sort like the instants they hold.
  EXPECT_LT(format_stored_timestamp(base), format_stored_timestamp(base + 1ns));
}

TEST(UtilTimestamp, ReadsOffsetsAndRelaxedSpellings) {
  const auto utc = at(2024, 3, 5, 5h + 8min + 9s);
  // An offset is subtracted to reach UTC: 07:08:09 at +02:00 and 00:38:09 at -04:30 are both
  // 05:08:09. A tenth fraction digit is dropped, and second 60 runs on into the next minute,
  // 05:09:00, which is 51 s after 05:08:09.
  const std::pair<const char*, Timestamp> cases[] = {
      {"2024-03-05T07:08:09+02:00", utc},
      {"2024-03-05T00:38:09-04:30", utc},
      {"2024-03-05t05:08:09z", utc},
      {"2024-03-05 05:08:09Z", utc},
      {"2024-03-05T05:08:09.5Z", utc + 500ms},
      {"2024-03-05T05:08:09.1234567891Z", utc + 123456789ns},
      {"2024-03-05T05:08:60Z", utc + 51s},
      {"2024-02-29T00:00:00Z", at(2024, 2, 29, 0s)},
  };
  for (const auto& [text, t] : cases) {
    auto r = parse_rfc3339(text);
    ASSERT_TRUE(r) << text << ": " << r.error();
    EXPECT_EQ(*r, t) << text;
  }
}

TEST(UtilTimestamp, RefusalReasons) {
  // Text that stops early is told apart from text with a wrong character: "09." lacks a digit,
  // while "09.Z" has something else in its place. Well-formed numbers can still be out of range,
  // such as 29 February in a year that is not a leap year. Year 3000 lies beyond a signed 64-bit
  // count of nanoseconds from 1970, which ends in 2262.
  const std::pair<const char*, const char*> cases[] = {
      {"yesterday", "input contains invalid characters"},
      {"", "premature end of input"},
      {"2024", "premature end of input"},
      {"2024-03-05", "premature end of input"},
      {"2024-03-05T07:08:09", "premature end of input"},
      {"2024-03-05T07:08:09.", "premature end of input"},
      {"2024-03-05T07:08:09+02", "premature end of input"},
      {"2024-03-05T07:08:09.Z", "input contains invalid characters"},
      {"2024-03-05X07:08:09Z", "input contains invalid characters"},
      {"2024/03/05T07:08:09Z", "input contains invalid characters"},
      {"2024-03-05T07:08:09 Z", "input contains invalid characters"},
      {"2024-03-05T07:08:09Zx", "trailing input"},
      {"2024-03-05T07:08:09+02:00 ", "trailing input"},
      {"2024-13-05T07:08:09Z", "input is out of range"},
      {"2024-03-32T07:08:09Z", "input is out of range"},
      {"2024-02-30T07:08:09Z", "input is out of range"},
      {"2023-02-29T07:08:09Z", "input is out of range"},
      {"2024-03-05T25:08:09Z", "input is out of range"},
      {"2024-03-05T07:60:09Z", "input is out of range"},
      {"2024-03-05T07:08:09+24:00", "input is out of range"},
      {"3000-01-01T00:00:00Z", "input is out of range"},
  };
  for (const auto& [text, reason] : cases) {
    auto r = parse_rfc3339(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), reason) << text;
  }
}

TEST(UtilTimestamp, StoredReadIsLenient) {
  // An absent value and an unreadable one both give nullopt, so a caller gets no reason and can't
  // tell the two apart.
  EXPECT_EQ(parse_stored_timestamp(std::nullopt), std::nullopt);
  EXPECT_EQ(parse_stored_timestamp(std::string("not a time")), std::nullopt);
  EXPECT_EQ(parse_stored_timestamp(std::string("2024-03-05T07:08:09+00:00")), at(2024, 3, 5, 7h + 8min + 9s));
  // A clock reading brings arbitrary fraction digits, so exact equality shows that storing and
  // reading back loses no precision.
  const auto now = corvane::util::now_utc();
  EXPECT_EQ(parse_rfc3339(format_stored_timestamp(now)).value(), now);
}

}  // namespace
