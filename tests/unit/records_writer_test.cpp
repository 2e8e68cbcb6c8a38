// Result writing: number and text forms, the streaming writer's compact and indented layouts,
// record tables written in declared or byte order, the three enumeration forms, and records
// read back from what was written.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/records/json_writer.h"
#include "core/records/record.h"

namespace {

using corvane::records::field;
using corvane::records::format_f32;
using corvane::records::format_f64;
using corvane::records::json_text;
using corvane::records::Json;
using corvane::records::JsonWriter;
using corvane::records::make_record;
using corvane::records::make_variant_enum;
using corvane::records::newtype_variant;
using corvane::records::read_value;
using corvane::records::struct_variant;
using corvane::records::unit_variant;
using corvane::util::Timestamp;
using corvane::util::Uuid;
using namespace std::chrono_literals;

// Compares the text that writing produces with exact expected strings, and reads some of it back
// into values. The sample records and enumerations declare their layout through record_table and
// enum_table overloads, which json_text uses for writing and read_value for reading, so one table
// drives both directions. The layout tests drive a JsonWriter call by call instead, while the
// number tests call the formatters alone. Since whole texts are compared, a change in member
// order, spacing or digit form shows up as a failure.
struct StorageStatus {
  bool persistent = false;
  std::string db_path;
  std::optional<std::string> warning;
};
// The std::type_identity argument carries only the type, so the table is chosen without a
// StorageStatus value. The order of the field() calls is the written order that the tests expect,
// with persistent first; only the byte-order option puts db_path ahead of it.
auto record_table(std::type_identity<StorageStatus>) {
  using R = StorageStatus;
  return make_record("StorageStatus", field("persistent", &R::persistent), field("db_path", &R::db_path),
                     field("warning", &R::warning));
}

struct JobLike {
  Uuid id;
  std::string title;
  // Float and double members are kept apart because shortest digits depend on the width: 33.3f is
  // written as 33.3, but widened to double first it would need 33.29999923706055.
  float progress_percent = 0;
  double throughput = 0;
  std::uint64_t bytes_total = 0;
  std::int32_t rotation = 0;
  Timestamp created_at;
  std::optional<Timestamp> started_at;
  std::vector<std::string> tags;
  // A pair is written as an array of two, so one entry becomes ["C:\\a.txt","denied"] inside the
  // outer list.
  std::vector<std::pair<std::string, std::string>> failed_files;
};
auto record_table(std::type_identity<JobLike>) {
  using R = JobLike;
  return make_record("JobLike", field("id", &R::id), field("title", &R::title),
                     field("progress_percent", &R::progress_percent), field("throughput", &R::throughput),
                     field("bytes_total", &R::bytes_total), field("rotation", &R::rotation),
                     field("created_at", &R::created_at), field("started_at", &R::started_at),
                     field("tags", &R::tags), field("failed_files", &R::failed_files));
}

// An alternative without members needs no record table, since its entry in the enumeration table
// writes the name alone.
struct MoveToRecycleBin {};
struct MoveToStaging {
  std::string staging_dir;
};
struct PermanentDelete {};
using DisposalAction = std::variant<MoveToRecycleBin, MoveToStaging, PermanentDelete>;
auto record_table(std::type_identity<MoveToStaging>) {
  return make_record("MoveToStaging", field("staging_dir", &MoveToStaging::staging_dir));
}
// The unit entries name no C++ type, so their position is what ties them to an alternative: keep
// these entries in the order of the variant's type list. Without a tagging call, a unit
// alternative becomes a bare string and a struct one an object with the name as its single key.
auto enum_table(std::type_identity<DisposalAction>) {
  return make_variant_enum<DisposalAction>(unit_variant("move_to_recycle_bin"), struct_variant("move_to_staging"),
                                           unit_variant("permanent_delete"));
}

struct Available {};
struct RequiresAdapter {
  std::string adapter_name;
  std::string hint;
};
// No record table is declared here because the newtype entry points at reason itself: the content
// is written as the bare string, not as an object with a reason key.
struct UnsupportedOnPlatform {
  std::string reason;
};
using Availability = std::variant<Available, RequiresAdapter, UnsupportedOnPlatform>;
auto record_table(std::type_identity<RequiresAdapter>) {
  return make_record("RequiresAdapter", field("adapter_name", &RequiresAdapter::adapter_name),
                     field("hint", &RequiresAdapter::hint));
}
// With adjacent tagging the name goes under "status" and the content under "details". A unit
// alternative writes no "details" key at all.
auto enum_table(std::type_identity<Availability>) {
  return make_variant_enum<Availability>(unit_variant("available"), struct_variant("requires_adapter"),
                                         newtype_variant("unsupported_on_platform", &UnsupportedOnPlatform::reason))
      .adjacently_tagged("status", "details");
}

TEST(FloatForm, ShortestDigitsLaidOutByExponent) {
  // The switch to exponent form is pinned from both sides: 0.00001 stays plain while 1e-6 does
  // not, and 1e15 is written out while 1e16 is not. Whole numbers in plain form keep a ".0", and
  // an exponent of ten or more carries a plus sign.
  const std::pair<double, const char*> doubles[] = {
      {12.5, "12.5"},
      {100.0, "100.0"},
      {5.0, "5.0"},
      {0.1, "0.1"},
      {0.001, "0.001"},
      {0.00001, "0.00001"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1e20, "1e+20"},
      {18446744073709551616.0, "1.8446744073709552e+19"},
      {123456.789, "123456.789"},
      {-12.5, "-12.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  // Comparing text also tells -0.0 from 0.0, which a numeric comparison would treat as equal.
  for (const auto& [value, text] : doubles) EXPECT_EQ(format_f64(value), text) << text;

  // The float limits differ from the double ones: 1e-6f is still plain and 1e-7f is not, while
  // 1e12f is the largest plain power of ten and 1e13f already has an exponent.
  const std::pair<float, const char*> floats[] = {
      {33.3f, "33.3"},
      {12.5f, "12.5"},
      {100.0f, "100.0"},
      {0.1f, "0.1"},
      {0.95f, "0.95"},
      {1e-6f, "0.000001"},
      {1e-7f, "1e-7"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e+13"},
      {-0.0f, "-0.0"},
  };
  for (const auto& [value, text] : floats) EXPECT_EQ(format_f32(value), text) << text;
}

TEST(JsonWriterLayout, CompactContainersAndNonFiniteNumbers) {
  JsonWriter w;
  w.begin_object();
  w.key("a");
  w.begin_array();
  // The largest 64-bit value must be written from the integer; passing through a double would
  // round it to 18446744073709551616.
  w.u64(18446744073709551615u);
  w.i64(-5);
  w.f64(std::nan(""));
  // Infinity times zero gives NaN, so this reaches the null form by arithmetic rather than through
  // std::nan.
  w.f64(1.0 / 0.0 * 0.0);
  w.f32(std::numeric_limits<float>::infinity());
  w.begin_object();
  w.end_object();
  w.begin_array();
  w.end_array();
  w.end_array();
  w.key("b");
  // Raw text goes in unchanged as the value of "b", yet it must count as a value, so that the
  // comma before "c" still appears.
  w.raw(R"({"x":1})");
  w.key("c");
  w.boolean(false);
  w.end_object();
  EXPECT_EQ(w.take(), R"({"a":[18446744073709551615,-5,null,null,null,{},[]],"b":{"x":1},"c":false})");
  // take() leaves a fresh writer behind.
  w.begin_array();
  w.null();
  w.end_array();
  // Text or separator state left over from the first result would show in front of this bracket.
  EXPECT_EQ(w.take(), "[null]");
}

TEST(JsonWriterLayout, StringEscaping) {
  // The control-character case passes its length because its first byte is NUL, and a plain C
  // string would end there. The two UTF-8 bytes of é, the slash and 0x7f are expected to pass
  // through unescaped.
  const std::pair<std::string, std::string> cases[] = {
      {"a\"b\\c\td\xC3\xA9", "\"a\\\"b\\\\c\\td\xC3\xA9\""},
      {"\b\f\n\r", R"("\b\f\n\r")"},
      {std::string("\x00\x01\x1b\x1f", 4), R"("\u0000\u0001\u001b\u001f")"},
      {"/ \x7f", "\"/ \x7f\""},
      {"", R"("")"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(json_text(text), expected);
  // Texts are scanned eight bytes at a time: every byte value, at every place of a word and
  // in the tail after the last whole word, is escaped exactly when it must be.
  for (int byte = 0; byte < 256; ++byte) {
    // Range checks use the int, not this char: where char is signed, bytes from 0x80 up turn
    // negative and would wrongly count as below 0x20.
    const char c = static_cast<char>(byte);
    std::string shown(1, c);
    if (c == '"' || c == '\\') {
      shown = std::string("\\") + c;
    } else if (byte < 0x20) {
      const char* named[] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             "\\b",   "\\t",   "\\n",   nullptr, "\\f",   "\\r"};
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04x", byte);
      // The bound is tested before the lookup because the table ends at index 13; bytes 14 to 31
      // take the numeric form.
      shown = byte < 14 && named[byte] ? named[byte] : code;
    }
    // Nineteen bytes make two whole words of eight and a tail of three, so places 0 to 15 fall in
    // words and 16 to 18 in the tail.
    for (std::size_t place = 0; place < 19; ++place) {
      std::string text(19, 'a');
      text[place] = c;
      const std::string expected = "\"" + std::string(place, 'a') + shown + std::string(18 - place, 'a') + "\"";
      ASSERT_EQ(json_text(text), expected) << "byte " << byte << " at " << place;
    }
  }
  // A result is one line: a line break only ever appears escaped.
  EXPECT_EQ(json_text(std::string("two\nlines")).find('\n'), std::string::npos);
}

TEST(RecordWriter, DeclaredOrderNullsAndValueForms) {
  // An empty optional keeps its key and writes null, so a reader finds the same keys in every
  // record.
  EXPECT_EQ(json_text(StorageStatus{false, "/d/qrv_core.db", std::nullopt}),
            R"({"persistent":false,"db_path":"/d/qrv_core.db","warning":null})");
  EXPECT_EQ(json_text(StorageStatus{true, "x", "w"}), R"({"persistent":true,"db_path":"x","warning":"w"})");

  JobLike job;
  // The id is parsed from capitals and expected back in lower case, so the output does not depend
  // on how the id was typed.
  job.id = *Uuid::parse("67E55044-10B1-426F-9247-BB680E5FE0C8");
  job.title = "t";
  job.progress_percent = 33.3f;
  job.throughput = 0.0 / 0.0;
  job.bytes_total = 42;
  job.rotation = -90;
  job.created_at = Timestamp{std::chrono::sys_days{std::chrono::year{2024} / 3 / 5} + 7h + 8min + 9s + 120ms};
  EXPECT_EQ(json_text(job),
            R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","title":"t","progress_percent":33.3,)"
            R"("throughput":null,"bytes_total":42,"rotation":-90,"created_at":"2024-03-05T07:08:09.120Z",)"
            R"("started_at":null,"tags":[],"failed_files":[]})");

  // Adding 880 ms to 9.120 s lands exactly on second 10, so the fraction disappears, where the
  // earlier time kept three digits as .120.
  job.started_at = job.created_at + 880ms;
  job.tags = {"a"};
  job.failed_files = {{"C:\\a.txt", "denied"}};
  const std::string text = json_text(job);
  EXPECT_NE(text.find(R"("started_at":"2024-03-05T07:08:10Z")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("tags":["a"],"failed_files":[["C:\\a.txt","denied"]]})"), std::string::npos) << text;
}

TEST(RecordWriter, EnumerationForms) {
  EXPECT_EQ(json_text(DisposalAction{MoveToRecycleBin{}}), R"("move_to_recycle_bin")");
  EXPECT_EQ(json_text(DisposalAction{MoveToStaging{"D:\\staging"}}), R"({"move_to_staging":{"staging_dir":"D:\\staging"}})");
  EXPECT_EQ(json_text(DisposalAction{PermanentDelete{}}), R"("permanent_delete")");

  EXPECT_EQ(json_text(Availability{Available{}}), R"({"status":"available"})");
  EXPECT_EQ(json_text(Availability{RequiresAdapter{"ffmpeg", "install it"}}),
            R"({"status":"requires_adapter","details":{"adapter_name":"ffmpeg","hint":"install it"}})");
  EXPECT_EQ(json_text(Availability{UnsupportedOnPlatform{"no"}}), R"({"status":"unsupported_on_platform","details":"no"})");
  // The name comes from the table for the alternative held; the empty reason plays no part.
  EXPECT_EQ(corvane::records::variant_name(Availability{UnsupportedOnPlatform{}}), "unsupported_on_platform");
}

// The indented form files use: two spaces per level, one member or element per line, ": "
// after a key, "[]" and "{}" for empty containers, no final line break.
TEST(JsonWriterLayout, IndentedForm) {
  JsonWriter w({.indented = true});
  w.begin_object();
  w.key("a");
  w.begin_array();
  w.u64(1);
  w.begin_object();
  w.key("b");
  w.null();
  w.end_object();
  w.begin_array();
  w.end_array();
  w.begin_object();
  w.end_object();
  w.end_array();
  w.key("c");
  // The line break inside the string stays escaped, so the real line breaks in the result come
  // from the layout alone.
  w.string("x\ny");
  w.end_object();
  EXPECT_EQ(w.take(), "{\n  \"a\": [\n    1,\n    {\n      \"b\": null\n    },\n    [],\n    {}\n  ],\n"
                      "  \"c\": \"x\\ny\"\n}");
  EXPECT_EQ(json_text(std::vector<StorageStatus>{}, {.indented = true}), "[]");
  EXPECT_EQ(json_text(std::vector<StorageStatus>{{true, "d", std::nullopt}}, {.indented = true}),
            "[\n  {\n    \"persistent\": true,\n    \"db_path\": \"d\",\n    \"warning\": null\n  }\n]");
  // The compact form of the same value is unchanged by the option's existence.
  EXPECT_EQ(json_text(std::vector<StorageStatus>{{true, "d", std::nullopt}}),
            R"([{"persistent":true,"db_path":"d","warning":null}])");
}

// Keys in byte order: record members at every depth and the two keys of an adjacently
// tagged enumeration; a list held in a span writes like a vector.
TEST(RecordWriter, KeysInByteOrder) {
  // Sorting is a choice of the single write: the tables keep their declared order, and calls
  // without this option still follow it.
  const corvane::records::WriteOptions sorted{.keys_in_byte_order = true};
  EXPECT_EQ(json_text(StorageStatus{false, "/d", "w"}, sorted), R"({"db_path":"/d","persistent":false,"warning":"w"})");
  EXPECT_EQ(json_text(Availability{RequiresAdapter{"ffmpeg", "install it"}}, sorted),
            R"({"details":{"adapter_name":"ffmpeg","hint":"install it"},"status":"requires_adapter"})");
  // Sorting must not bring in an empty "details" key ahead of "status".
  EXPECT_EQ(json_text(Availability{Available{}}, sorted), R"({"status":"available"})");
  const std::vector<StorageStatus> two{{true, "a", std::nullopt}, {false, "b", std::nullopt}};
  EXPECT_EQ(json_text(std::span<const StorageStatus>(two), sorted),
            R"([{"db_path":"a","persistent":true,"warning":null},{"db_path":"b","persistent":false,"warning":null}])");
  EXPECT_EQ(json_text(std::span<const StorageStatus>(two)), json_text(two));
}

TEST(RecordWriter, WrittenValuesReadBack) {
  JobLike job;
  job.id = Uuid::generate_v4();
  job.title = "quote \" and \\ and \x01";
  // 0.1f has no exact binary value, but its shortest digits lead back to the same float, so the
  // test can compare with plain equality.
  job.progress_percent = 0.1f;
  job.bytes_total = 18446744073709551615u;
  // Written as a subtraction because 2147483648 does not fit an int, so a plain negated literal
  // would have a wider type.
  job.rotation = -2147483647 - 1;
  // One nanosecond past 23:59:59 on the last day of 1969 is a negative count from the epoch,
  // -999999999 ns. It checks both rounding before 1970 and the full nine-digit fraction.
  job.created_at = Timestamp{std::chrono::sys_days{std::chrono::year{1969} / 12 / 31} + 23h + 59min + 59s + 1ns};
  job.started_at = job.created_at + 1us;
  job.tags = {"", "é"};
  job.failed_files = {{"a", "b"}};
  auto back = read_value<JobLike>(Json::parse(json_text(job)));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->id, job.id);
  EXPECT_EQ(back->title, job.title);
  EXPECT_EQ(back->progress_percent, job.progress_percent);
  EXPECT_EQ(back->bytes_total, job.bytes_total);
  EXPECT_EQ(back->rotation, job.rotation);
  EXPECT_EQ(back->created_at, job.created_at);
  EXPECT_EQ(back->started_at, job.started_at);
  EXPECT_EQ(back->tags, job.tags);
  EXPECT_EQ(back->failed_files, job.failed_files);

  for (const Availability& a : {Availability{Available{}}, Availability{RequiresAdapter{"x", "y"}},
                                Availability{UnsupportedOnPlatform{"z"}}}) {
    auto read = read_value<Availability>(Json::parse(json_text(a)));
    ASSERT_TRUE(read) << json_text(a) << ": " << read.error();
    // The alternatives define no equality, so the value read back is compared through its written
    // text.
    EXPECT_EQ(json_text(*read), json_text(a));
  }
  // Key order, extra keys, a null content and the array shape read alike.
  for (const char* text : {R"({"details":{"hint":"y","adapter_name":"x","more":1},"status":"requires_adapter"})",
                           R"(["requires_adapter",{"adapter_name":"x","hint":"y"}])"}) {
    auto read = read_value<Availability>(Json::parse(text));
    ASSERT_TRUE(read) << text;
    // Writing the value again brings the inputs to one form: the extra key "more" is gone and the
    // declared order is back.
    EXPECT_EQ(json_text(*read), R"({"status":"requires_adapter","details":{"adapter_name":"x","hint":"y"}})");
  }
  // A unit alternative accepts null as its content, the same as no content; the list below shows
  // that an empty object is refused.
  EXPECT_TRUE(read_value<Availability>(Json::parse(R"({"status":"available","details":null})")));
  // Refused in turn are content for a unit, missing content, a struct's content given as an array,
  // an unknown name, a missing tag, an array without its content, and the bare string form that
  // belongs to the untagged enumeration.
  for (const char* bad : {R"({"status":"available","details":{}})", R"({"status":"requires_adapter"})",
                          R"({"status":"requires_adapter","details":["x","y"]})", R"({"status":"gone"})",
                          R"({"details":"x"})", R"(["unsupported_on_platform"])", R"("available")"}) {
    EXPECT_FALSE(read_value<Availability>(Json::parse(bad))) << bad;
  }
}

}  // namespace
