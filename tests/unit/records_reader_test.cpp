// Argument reading: the record and enumeration tables, the scalar readers and the texts a
// caller receives, on records shaped like the real job payload and disposal action.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/records/args.h"
#include "core/records/record.h"
#include "core/records/rename_sync_records.h"

namespace {

using corvane::records::ArgObject;
using corvane::records::Json;
using corvane::records::field;
using corvane::records::make_enum;
using corvane::records::make_record;
using corvane::records::make_variant_enum;
using corvane::records::read_value;
using corvane::records::struct_variant;
using corvane::records::take_optional;
using corvane::records::take_required;
using corvane::records::unit_variant;
namespace codec = corvane::records::codec;

// Field order here matches the order in the table below, but only the table's order is used for
// reading: it gives the positions in the array form and the order in which missing fields are
// named.
struct CreateJobPayload {
  std::string job_type;
  std::string title;
  std::string source_path;
  std::optional<std::string> destination_path;
  // The initialiser does not make the key optional. A payload without it is refused with "missing
  // field `requires_elevation`", because the table entry declares no default.
  bool requires_elevation = false;
};

// The parameter carries only the type and no value. Tests never call this by name: read_value
// finds the overload through the namespace of the type inside std::type_identity, so the function
// must stay in the same namespace as its struct.
auto record_table(std::type_identity<CreateJobPayload>) {
  using R = CreateJobPayload;
  // The quoted name reaches callers in refusals such as "expected struct CreateJobPayload", and
  // the field names are the exact JSON keys. Reordering the entries changes what an array payload
  // means: ["a","t","s",null,false] fills job_type, title, source_path, destination_path and
  // requires_elevation in turn.
  return make_record("CreateJobPayload", field("job_type", &R::job_type), field("title", &R::title),
                     field("source_path", &R::source_path), field("destination_path", &R::destination_path),
                     field("requires_elevation", &R::requires_elevation));
}

// An alternative without data needs no record table. It is written as the bare name or as a
// single-key map whose value is null.
struct MoveToRecycleBin {};
// The alternative with a body, so it has a record table of its own. It reads only from a map
// holding an object; the bare name, null and an array are each refused with "expected struct
// variant".
struct MoveToStaging {
  std::string staging_dir;
};
// It is a distinct empty type rather than a second use of MoveToRecycleBin, so that each name has
// its own alternative and index in the variant.
struct PermanentDelete {};
using DisposalAction = std::variant<MoveToRecycleBin, MoveToStaging, PermanentDelete>;

// Reads the object under "move_to_staging". Record rules apply inside it: an unknown key such as
// "extra" is passed over, and an empty object gives "missing field `staging_dir`".
auto record_table(std::type_identity<MoveToStaging>) {
  return make_record("MoveToStaging", field("staging_dir", &MoveToStaging::staging_dir));
}
// Found through std::variant's own template arguments, whose namespace is this one, since
// DisposalAction is merely an alias for a std type.
auto enum_table(std::type_identity<DisposalAction>) {
  // Names are listed in the order of the variant's alternatives and must stay so:
  // "move_to_staging" is read to index 1 and "permanent_delete" to index 2. The same order appears
  // in the list of names of an unknown-variant message.
  return make_variant_enum<DisposalAction>(unit_variant("move_to_recycle_bin"), struct_variant("move_to_staging"),
                                           unit_variant("permanent_delete"));
}

// Aliases, defaults, optional fields that may end an array early, and the usize word.
struct TranscodeOptions {
  // This and output_path have neither a default nor leave to be absent, so the shortest array that
  // reads has two elements.
  std::string source_path;
  std::string output_path;
  // Filled from "video_codec" or its alias "target_codec". Giving both in one object is a
  // duplicate, reported under the main name even though the two spellings differ.
  std::string video_codec;
  // An absent crf stays empty, and the array form may stop before it. A value that is present must
  // still fit 32 unsigned bits.
  std::optional<std::uint32_t> crf;
  // The 0 here is not what a missing key gives: the table supplies 85. The two values differ, so a
  // test can tell a default that was applied from a member left as constructed.
  std::uint8_t quality = 0;
  // Stored as a 64-bit number but read through the usize codec, which changes the word in
  // refusals: -1 gives "expected usize", not "expected u64".
  std::uint64_t padding = 0;
};

// Each entry's modifiers decide what absence means for that field. Every field after output_path
// tolerates absence, which is what lets an array end after two elements.
auto record_table(std::type_identity<TranscodeOptions>) {
  using R = TranscodeOptions;
  // The count in length messages is the full number of entries, not the smallest accepted length:
  // ["a"] is refused as "invalid length 1, expected struct TranscodeOptions with 6 elements"
  // although two elements would do.
  return make_record("TranscodeOptions", field("source_path", &R::source_path),
                     field("output_path", &R::output_path),
                     field("video_codec", &R::video_codec).alias("target_codec").or_default("h264"),
                     field("crf", &R::crf).may_be_left_off(), field("quality", &R::quality).or_default(85),
                     field("padding", &R::padding, codec::usize).or_default());
}

// A plain enumeration, in contrast to DisposalAction: no name carries a body.
enum class Elevation { standard_user, elevated_uac };
// Names pair with enumerators by position, the first with standard_user and the second with
// elevated_uac. A new enumerator needs its name at the same place in this list.
auto enum_table(std::type_identity<Elevation>) { return make_enum<Elevation>("standard_user", "elevated_uac"); }

// Used as a list element, to show that a record keeps both its object form and its array form
// inside a vector.
struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};
// Two required fields, so the element ["a"] is refused for its length, while
// ["Docs",["pdf","odt"]] reads with the inner array as the extensions.
auto record_table(std::type_identity<DialogFilter>) {
  return make_record("DialogFilter", field("name", &DialogFilter::name),
                     field("extensions", &DialogFilter::extensions));
}

// The innermost level of the nested records. Its Timestamp has a reader with its own error texts,
// so a fault here shows how a deep reason travels outwards.
struct FileEntry {
  std::string path;
  corvane::util::Timestamp modified_at;
};
auto record_table(std::type_identity<FileEntry>) {
  return make_record("FileEntry", field("path", &FileEntry::path), field("modified_at", &FileEntry::modified_at));
}
// A record holding a list of records. It needs nothing special in its table, since the element
// type's own table is used for each entry of files.
struct DuplicateGroup {
  std::string group_id;
  std::vector<FileEntry> files;
};
auto record_table(std::type_identity<DuplicateGroup>) {
  return make_record("DuplicateGroup", field("group_id", &DuplicateGroup::group_id),
                     field("files", &DuplicateGroup::files));
}

// Runs the whole path a command argument takes, from text to ArgObject to record, and turns the
// outcome into one string. "<read>" stands for success, so a table of expected strings can cover
// both outcomes.
std::string payload_error(const std::string& args_json) {
  auto r = take_required(ArgObject::parse(args_json), "create_job", "payload", read_value<CreateJobPayload>);
  return r ? std::string("<read>") : r.error();
}

// Reads a value without a command or key around it, so the reason comes back without the "invalid
// args ..." prefix that payload_error's results carry. The text must be valid JSON, since it goes
// straight to the plain parser.
template <class T>
std::string reason(const std::string& json_text) {
  auto r = read_value<T>(Json::parse(json_text));
  return r ? std::string("<read>") : r.error();
}

// A std::string rather than a literal, so that the cases can append their reasons with +.
const std::string kPrefix = "invalid args `payload` for command `create_job`: ";

// Each case must match the complete message, since callers receive this text. Presence, type,
// length and order faults are mixed on purpose: several cases hold two faults and fix which of
// them is reported.
TEST(RecordReader, CreateJobPayloadFaults) {
  struct Case {
    const char* args;
    std::string expected;
  };
  // In the array form null still occupies its place. ["a","t","s",null] therefore has length 4 and
  // fails for the absent fifth element, not for the null, which is a valid destination_path.
  const Case cases[] = {
      {R"({"payload":{"job_type":"file_hash","source_path":"s","requires_elevation":false}})",
       kPrefix + "missing field `title`"},
      {R"({})", kPrefix + "command create_job missing required key payload"},
      {R"({"Payload":{}})", kPrefix + "command create_job missing required key payload"},
      {R"({"payload":null})", kPrefix + "invalid type: null, expected struct CreateJobPayload"},
      {R"({"payload":5})", kPrefix + "invalid type: integer `5`, expected struct CreateJobPayload"},
      {R"({"payload":"x"})", kPrefix + "invalid type: string \"x\", expected struct CreateJobPayload"},
      {R"({"payload":{"job_type":"a","title":"t","source_path":"s","requires_elevation":"yes"}})",
       kPrefix + "invalid type: string \"yes\", expected a boolean"},
      {R"({"payload":{"job_type":"a","title":"t","source_path":"s","requires_elevation":1}})",
       kPrefix + "invalid type: integer `1`, expected a boolean"},
      // Several faults: the first faulty key in byte order wins over declared order.
      {R"({"payload":{"title":5,"job_type":6,"source_path":"s","requires_elevation":true}})",
       kPrefix + "invalid type: integer `6`, expected a string"},
      // A present faulty key wins over a missing one.
      {R"({"payload":{"title":5,"source_path":"s","requires_elevation":true}})",
       kPrefix + "invalid type: integer `5`, expected a string"},
      // Missing fields are named in declared order.
      {R"({"payload":{"requires_elevation":true}})", kPrefix + "missing field `job_type`"},
      {R"({"payload":{"job_type":"file_hash","title":"t","source_path":"C:\\a"}})",
       kPrefix + "missing field `requires_elevation`"},
      // null counts as present: it fails every field that is not optional.
      {R"({"payload":{"job_type":null,"title":"t","source_path":"s","requires_elevation":true}})",
       kPrefix + "invalid type: null, expected a string"},
      // The camelCase spelling is an unknown key and does not fill job_type.
      {R"({"payload":{"jobType":"x","title":"t","source_path":"s","requires_elevation":true}})",
       kPrefix + "missing field `job_type`"},
      // Array form.
      {R"({"payload":["a","t","s",null]})",
       kPrefix + "invalid length 4, expected struct CreateJobPayload with 5 elements"},
      {R"({"payload":["a"]})", kPrefix + "invalid length 1, expected struct CreateJobPayload with 5 elements"},
      {R"({"payload":[]})", kPrefix + "invalid length 0, expected struct CreateJobPayload with 5 elements"},
      {R"({"payload":["a","t","s",null,true,1]})", kPrefix + "invalid length 6, expected fewer elements in array"},
      // Elements are read before the length is judged.
      {R"({"payload":["a",2]})", kPrefix + "invalid type: integer `2`, expected a string"},
      {R"({"payload":["a","t","s",null,"no",1]})", kPrefix + "invalid type: string \"no\", expected a boolean"},
  };
  // The arguments are printed with a mismatch, because the loop gives every case the same source
  // line.
  for (const auto& c : cases) {
    EXPECT_EQ(payload_error(c.args), c.expected) << c.args;
  }
}

TEST(RecordReader, CreateJobPayloadReadsMapAndArrayAlike) {
  // The forms differ only in shape and must give equal records. The first also carries unknown
  // keys, one of them deeply nested, which must neither fill a field nor cause a refusal.
  const char* forms[] = {
      R"({"payload":{"job_type":"file_hash","title":"t","source_path":"C:\\a","destination_path":"d",
                     "requires_elevation":true,"jobType":"x","extra":[[{"deep":null}]]}})",
      R"({"payload":["file_hash","t","C:\\a","d",true]})",
      // A repeated key keeps its last occurrence.
      R"({"payload":{"job_type":"file_hash","title":"first","title":"t","source_path":"C:\\a",
                     "destination_path":"d","requires_elevation":true}})",
  };
  for (const char* form : forms) {
    auto r = take_required(ArgObject::parse(form), "create_job", "payload", read_value<CreateJobPayload>);
    // ASSERT rather than EXPECT: the lines below dereference the result, which holds no record
    // after a refusal.
    ASSERT_TRUE(r) << form << ": " << r.error();
    EXPECT_EQ(r->job_type, "file_hash");
    EXPECT_EQ(r->title, "t");
    EXPECT_EQ(r->source_path, "C:\\a");
    EXPECT_EQ(r->destination_path, "d");
    EXPECT_TRUE(r->requires_elevation);
  }
  // destination_path missing, null, and null in the array form: absent.
  for (const char* form : {R"({"payload":{"job_type":"a","title":"t","source_path":"s","requires_elevation":false}})",
                           R"({"payload":{"job_type":"a","title":"t","source_path":"s","destination_path":null,
                                          "requires_elevation":false}})",
                           R"({"payload":["a","t","s",null,false]})"}) {
    auto r = take_required(ArgObject::parse(form), "create_job", "payload", read_value<CreateJobPayload>);
    ASSERT_TRUE(r) << form;
    // Absence must reach the caller as an empty optional, not as an empty string, which would be a
    // destination of its own.
    EXPECT_FALSE(r->destination_path.has_value());
  }
  // An empty text is a text.
  auto r = read_value<CreateJobPayload>(Json::parse(R"(["","","",null,false])"));
  // This record is read straight from a bare array, with no argument object around it. Three empty
  // strings satisfy the required fields, since presence and type are checked and not content.
  ASSERT_TRUE(r);
  EXPECT_EQ(r->title, "");
}

TEST(RecordReader, AliasesDefaultsAndLeftOffFields) {
  // Only the two required keys are given, so each value checked below comes from the table or, for
  // crf, from absence.
  auto only_paths = read_value<TranscodeOptions>(Json::parse(R"({"source_path":"a","output_path":"b"})"));
  ASSERT_TRUE(only_paths);
  EXPECT_EQ(only_paths->video_codec, "h264");
  EXPECT_EQ(only_paths->quality, 85);
  EXPECT_EQ(only_paths->padding, 0u);
  EXPECT_FALSE(only_paths->crf.has_value());

  // The alias fills video_codec, and an explicit quality of 0 must survive. A reader that took 0
  // for "not set" would put 85 here.
  auto by_alias = read_value<TranscodeOptions>(
      Json::parse(R"({"source_path":"a","output_path":"b","target_codec":"h265","quality":0})"));
  ASSERT_TRUE(by_alias);
  EXPECT_EQ(by_alias->video_codec, "h265");
  EXPECT_EQ(by_alias->quality, 0);

  // Four of the six elements are left off. video_codec, quality and padding take their defaults
  // and crf stays empty, so the array form follows the same rules as missing keys.
  auto short_array = read_value<TranscodeOptions>(Json::parse(R"(["a","b"])"));
  ASSERT_TRUE(short_array);
  EXPECT_EQ(short_array->video_codec, "h264");
  EXPECT_FALSE(short_array->crf.has_value());

  struct Case {
    const char* json;
    const char* expected;
  };
  // The wording separates two kinds of fault. 256 is an integer out of range for u8, an "invalid
  // value"; 85.0 is a floating point number, an "invalid type", even though its value is whole. In
  // the seven-element array the first six elements read well, so the surplus one is what gets
  // reported.
  const Case cases[] = {
      {R"({"source_path":"a","output_path":"b","video_codec":"x","target_codec":"y"})", "duplicate field `video_codec`"},
      // A default replaces only a missing key; null is a wrong type.
      {R"({"source_path":"a","output_path":"b","video_codec":null})", "invalid type: null, expected a string"},
      {R"({"source_path":"a","output_path":"b","quality":null})", "invalid type: null, expected u8"},
      {R"({"source_path":"a","output_path":"b","quality":256})", "invalid value: integer `256`, expected u8"},
      {R"({"source_path":"a","output_path":"b","quality":85.0})", "invalid type: floating point `85.0`, expected u8"},
      {R"({"source_path":"a","output_path":"b","padding":-1})", "invalid value: integer `-1`, expected usize"},
      {R"({"source_path":"a","output_path":"b","crf":"x"})", "invalid type: string \"x\", expected u32"},
      {R"(["a"])", "invalid length 1, expected struct TranscodeOptions with 6 elements"},
      {R"(["a","b","c",null,1,2,3])", "invalid length 7, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reason<TranscodeOptions>(c.json), c.expected) << c.json;
  }
}

// Covers both spellings of a variant, the bare name and the single-key map, and each mismatch
// between a name's kind and the body given with it.
TEST(RecordReader, DisposalActionForms) {
  const std::string prefix = "invalid args `action` for command `dispose_duplicates`: ";
  struct Case {
    const char* action;
    std::string expected;  // "<read>" for a value that reads
  };
  // A map must hold exactly one key, so the empty map and the map with two known names get the
  // same refusal. Names match byte for byte: "Permanent_delete" is unknown. When a name is known,
  // its body is judged next, so 5 under "permanent_delete" is refused as not being a unit.
  const Case cases[] = {
      {R"("move_to_recycle_bin")", "<read>"},
      {R"({"permanent_delete":null})", "<read>"},
      {R"({"move_to_staging":{"staging_dir":"D:\\keep","extra":1}})", "<read>"},
      {R"("move_to_staging")", prefix + "invalid type: unit variant, expected struct variant"},
      {R"({"move_to_staging":{}})", prefix + "missing field `staging_dir`"},
      {R"({"move_to_staging":null})", prefix + "invalid type: null, expected struct variant"},
      {R"({"move_to_staging":["D:\\keep"]})", prefix + "invalid type: sequence, expected struct variant"},
      {R"({})", prefix + "invalid value: map, expected map with a single key"},
      {R"({"permanent_delete":null,"move_to_recycle_bin":null})",
       prefix + "invalid value: map, expected map with a single key"},
      {R"(5)", prefix + "invalid type: integer `5`, expected string or map"},
      {R"(null)", prefix + "invalid type: null, expected string or map"},
      {R"("recycle")", prefix +
                           "unknown variant `recycle`, expected one of `move_to_recycle_bin`, `move_to_staging`, "
                           "`permanent_delete`"},
      {R"({"Permanent_delete":null})", prefix +
                                           "unknown variant `Permanent_delete`, expected one of "
                                           "`move_to_recycle_bin`, `move_to_staging`, `permanent_delete`"},
      {R"({"permanent_delete":5})", prefix + "invalid type: integer `5`, expected unit"},
  };
  for (const auto& c : cases) {
    // The action is placed beside another key, "paths", which must not affect the reading of
    // "action". The left operand is made a std::string because two char pointers cannot be joined
    // with +.
    const std::string args = std::string(R"({"paths":[],"action":)") + c.action + "}";
    auto r = take_required(ArgObject::parse(args), "dispose_duplicates", "action", read_value<DisposalAction>);
    EXPECT_EQ(r ? std::string("<read>") : r.error(), c.expected) << c.action;
  }

  auto staged = read_value<DisposalAction>(Json::parse(R"({"move_to_staging":{"staging_dir":"D:\\keep"}})"));
  ASSERT_TRUE(staged);
  // Checked with ASSERT before std::get, which throws std::bad_variant_access when another
  // alternative is held.
  ASSERT_EQ(staged->index(), 1u);
  EXPECT_EQ(std::get<MoveToStaging>(*staged).staging_dir, "D:\\keep");
  // The bare name selects the alternative. The index is enough to check here, because
  // PermanentDelete holds no data.
  auto deleted = read_value<DisposalAction>(Json::parse(R"("permanent_delete")"));
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->index(), 2u);
}

// Checks that names and enumerators convert both ways, and how the list of names in a refusal is
// worded.
TEST(RecordReader, UnitEnumerationNamesAndMessages) {
  EXPECT_EQ(reason<Elevation>(R"("elevated_uac")"), "<read>");
  // A name without a body may also come as a map key with null, the same rule as for the variant
  // enumeration.
  EXPECT_EQ(reason<Elevation>(R"({"standard_user":null})"), "<read>");
  // Two names are joined with "or"; the longer lists elsewhere in these tests use "one of", and a
  // single name stands alone.
  EXPECT_EQ(reason<Elevation>(R"("ElevatedUac")"),
            "unknown variant `ElevatedUac`, expected `standard_user` or `elevated_uac`");
  EXPECT_EQ(reason<Elevation>(R"(["standard_user"])"), "invalid type: sequence, expected string or map");
  EXPECT_EQ(*read_value<Elevation>(Json::parse(R"("elevated_uac")")), Elevation::elevated_uac);
  EXPECT_EQ(corvane::records::enum_name(Elevation::elevated_uac), "elevated_uac");
  EXPECT_EQ(corvane::records::enum_from_name<Elevation>("standard_user"), Elevation::standard_user);
  // enum_from_name reports an unknown name as an empty result without a message, and it is as
  // strict about case as the reader.
  EXPECT_FALSE(corvane::records::enum_from_name<Elevation>("Standard_user").has_value());

  // A list of one has no counterpart among the enumerations above, so the message function is
  // called directly.
  const std::string_view one[] = {"a"};
  EXPECT_EQ(corvane::records::unknown_variant("x", one), "unknown variant `x`, expected `a`");
}

TEST(RecordReader, QuotedVariantNames) {
  // A match returns the position in this list, so "file_hash", the thirteenth name, gives 12.
  static constexpr std::string_view names[] = {
      "disk_acquisition", "file_carve", "document_convert", "media_transcode", "archive_extract",
      "archive_create", "vault_encrypt", "vault_decrypt", "backup_snapshot", "staged_restore",
      "secure_erasure", "duplicate_scan", "file_hash"};
  const std::string list =
      "expected one of `disk_acquisition`, `file_carve`, `document_convert`, `media_transcode`, "
      "`archive_extract`, `archive_create`, `vault_encrypt`, `vault_decrypt`, `backup_snapshot`, "
      "`staged_restore`, `secure_erasure`, `duplicate_scan`, `file_hash`";
  struct Case {
    // The text as it stands between two quotes that the reader supplies. It is not escaped first,
    // so a quote or backslash inside it acts as JSON syntax.
    const char* text;
    std::string expected;
  };
  const Case cases[] = {
      {"file_hash", "<12>"},
      {"file_\\u0068ash", "<12>"},
      {"foo", "unknown variant `foo`, " + list + " at line 1 column 5"},
      {"FileHash", "unknown variant `FileHash`, " + list + " at line 1 column 10"},
      {"", "unknown variant ``, " + list + " at line 1 column 2"},
      {"a\"b", "unknown variant `a`, " + list + " at line 1 column 3"},
      {"file_hash\"x", "trailing characters at line 1 column 12"},
      {"file_hash\" ", "trailing characters at line 1 column 13"},
      {"a\\qb", "invalid escape at line 1 column 4"},
      {"a\\u00zz", "invalid escape at line 1 column 7"},
      {"abc\\", "EOF while parsing a string at line 1 column 6"},
      {"a\tb", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"a\nb", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\\udc00", "lone leading surrogate in hex escape at line 1 column 7"},
  };
  // A found position is wrapped in angle brackets, so that it cannot be mistaken for a message.
  for (const auto& c : cases) {
    auto r = corvane::records::read_quoted_variant_name(c.text, names);
    EXPECT_EQ(r ? "<" + std::to_string(*r) + ">" : r.error(), c.expected) << c.text;
  }
  // The same quoted reading, but through the enumeration's own table, giving an enumerator instead
  // of a position.
  EXPECT_EQ(corvane::records::read_enum_from_quoted_text<Elevation>("elevated_uac").value(), Elevation::elevated_uac);
  EXPECT_FALSE(corvane::records::read_enum_from_quoted_text<Elevation>("ELEVATED_UAC"));
}

TEST(ScalarReader, TypeAndRangeMessages) {
  using corvane::records::read_text_array;
  struct Case {
    const char* json;
    // A plain function pointer lets one table hold readers of different result types. The lambdas
    // below convert to it because they capture nothing; a capture would stop this from compiling.
    std::string (*read)(const Json&);
    const char* expected;
  };
  // Each of these lambdas fixes one target type and reduces its result to "<read>" or the reason,
  // so the cases compare text and not the values read.
  const auto u64 = [](const Json& v) { auto r = read_value<std::uint64_t>(v); return r ? std::string("<read>") : r.error(); };
  const auto u8 = [](const Json& v) { auto r = read_value<std::uint8_t>(v); return r ? std::string("<read>") : r.error(); };
  const auto u32 = [](const Json& v) { auto r = read_value<std::uint32_t>(v); return r ? std::string("<read>") : r.error(); };
  const auto i32 = [](const Json& v) { auto r = read_value<std::int32_t>(v); return r ? std::string("<read>") : r.error(); };
  const auto text = [](const Json& v) { auto r = read_value<std::string>(v); return r ? std::string("<read>") : r.error(); };
  const auto f64 = [](const Json& v) { auto r = read_value<double>(v); return r ? std::string("<read>") : r.error(); };
  const auto f32 = [](const Json& v) { auto r = read_value<float>(v); return r ? std::string("<read>") : r.error(); };
  // Calls read_text_array instead of read_value, so the list reader's own messages are checked: a
  // non-array is "expected a sequence", and a bad element is reported as that element's fault.
  const auto texts = [](const Json& v) { auto r = read_text_array(v); return r ? std::string("<read>") : r.error(); };
  const auto uuid = [](const Json& v) { auto r = read_value<corvane::util::Uuid>(v); return r ? std::string("<read>") : r.error(); };
  const auto time = [](const Json& v) { auto r = read_value<corvane::util::Timestamp>(v); return r ? std::string("<read>") : r.error(); };
  // Limits are tested on both sides: 255 and 256 for u8, 4294967295 and 4294967296 for u32. One
  // past the u64 maximum no longer fits a JSON integer and arrives as floating point, so it is an
  // "invalid type" and not an "invalid value". The whole number 3 is accepted for a double, while
  // 5.0 is refused for u32.
  const Case cases[] = {
      {"-1", u64, "invalid value: integer `-1`, expected u64"},
      {"1.5", u64, "invalid type: floating point `1.5`, expected u64"},
      {"18446744073709551616", u64, "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {"18446744073709551615", u64, "<read>"},
      {"1e3", u64, "invalid type: floating point `1000.0`, expected u64"},
      {"\"5\"", u64, "invalid type: string \"5\", expected u64"},
      {"256", u8, "invalid value: integer `256`, expected u8"},
      {"255", u8, "<read>"},
      {"5.0", u32, "invalid type: floating point `5.0`, expected u32"},
      {"4294967296", u32, "invalid value: integer `4294967296`, expected u32"},
      {"4294967295", u32, "<read>"},
      {"2147483648", i32, "invalid value: integer `2147483648`, expected i32"},
      {"-2147483649", i32, "invalid value: integer `-2147483649`, expected i32"},
      {"-2147483648", i32, "<read>"},
      {"null", i32, "invalid type: null, expected i32"},
      {"5", text, "invalid type: integer `5`, expected a string"},
      {"true", text, "invalid type: boolean `true`, expected a string"},
      {"1e20", text, "invalid type: floating point `1e+20`, expected a string"},
      {"{}", text, "invalid type: map, expected a string"},
      {"[]", text, "invalid type: sequence, expected a string"},
      {R"("a\"b\\c\td\re\nf\u0000g\u001bh\u007fi'é")", f64,
       "invalid type: string \"a\\\"b\\\\c\\td\\re\\nf\\0g\\u{1b}h\\u{7f}i'é\", expected f64"},
      {"3", f64, "<read>"},
      {R"("x")", texts, "invalid type: string \"x\", expected a sequence"},
      {R"(["a",1])", texts, "invalid type: integer `1`, expected a string"},
      {"[]", texts, "<read>"},
      {"5", uuid, "invalid type: integer `5`, expected a formatted UUID string"},
      {R"("abc")", uuid, "UUID parsing failed: invalid length: found 3"},
      {R"("67E55044-10B1-426F-9247-BB680E5FE0C8")", uuid, "<read>"},
      {"5", time, "invalid type: integer `5`, expected an RFC 3339 formatted date and time string"},
      {R"("yesterday")", time, "input contains invalid characters"},
      {R"("2024-03-05T07:08:09+02:00")", time, "<read>"},
  };
  for (const auto& c : cases) {
    // Json::parse is enough for these cases, since every number among them fits a double.
    EXPECT_EQ(c.read(Json::parse(c.json)), c.expected) << c.json;
  }
  // Beyond a double's range (the plain JSON reader refuses such a text whole; the argument
  // reader keeps it at its key): refused by every numeric reader, never read as a value.
  const Case beyond[] = {
      {"1e400", u64, "invalid value: number out of range, expected u64"},
      {"-1e400", u32, "invalid value: number out of range, expected u32"},
      {"1e400", i32, "invalid value: number out of range, expected i32"},
      {"1e400", f64, "invalid value: number out of range, expected f64"},
      {"-1e400", f64, "invalid value: number out of range, expected f64"},
      {"1" "0000000000" "0000000000" "0000000000" "0000000000" "0000000000" "0000000000" "0000000000" "0000000000"
       "0000000000" "0000000000" "0000000000" "0000000000" "0000000000" "0000000000" "0000000000" "0000000000"
       "0000000000" "0000000000" "0000000000" "0000000000" "0000000000" "0000000000" "0000000000" "0000000000"
       "0000000000" "0000000000" "0000000000" "0000000000" "0000000000" "0000000000" "0000000000",
       u64, "invalid value: number out of range, expected u64"},
      {"1e300", f32, "invalid value: number out of range, expected f32"},
      {"1.5e38", f32, "<read>"},
      {"1e-400", f64, "<read>"},  // too small is zero, as the JSON reader takes it
  };
  // The digit string of 1 and 310 zeros is beyond a double just like 1e400 and gets the same
  // refusal. 1e300 is different: it fits a double, and is refused for float only because that type
  // ends near 3.4e38, which 1.5e38 stays below.
  for (const auto& c : beyond) {
    const auto args = ArgObject::parse(std::string(R"({"v":)") + c.json + "}");
    const Json* value = args.find("v");
    // Shows first that the key survived parsing. The line below dereferences the pointer, so the
    // test has to stop here if it is null.
    ASSERT_NE(value, nullptr) << c.json;
    EXPECT_EQ(c.read(*value), c.expected) << c.json;
  }
}

TEST(ArgumentObject, OptionalAndBytesParameters) {
  // The result has two layers: the outer one holds a refusal or success, the inner optional tells
  // whether a value was given. That is why the checks call value() and then compare with
  // std::nullopt.
  const auto min_size = [](const char* args) {
    return take_optional(ArgObject::parse(args), "scan_duplicates", "minSize", read_value<std::uint64_t>);
  };
  // Null and a missing key both count as "not given" for an optional parameter, whereas null for a
  // required record is a type fault.
  EXPECT_EQ(min_size(R"({"path":"p","minSize":null})").value(), std::nullopt);
  EXPECT_EQ(min_size(R"({"path":"p"})").value(), std::nullopt);
  EXPECT_EQ(min_size(R"({"minSize":7})").value(), 7u);
  // Being optional does not soften a bad value: -7 is refused and not treated as absent.
  EXPECT_EQ(min_size(R"({"minSize":-7})").error(),
            "invalid args `minSize` for command `scan_duplicates`: invalid value: integer `-7`, expected u64");

  // Arguments that came as raw bytes have no keys to look up. Even an optional parameter is
  // refused then, so the caller does not go on as if the value had merely been left out.
  const auto bytes = ArgObject::bytes_payload();
  EXPECT_EQ(take_optional(bytes, "scan_duplicates", "minSize", read_value<std::uint64_t>).error(),
            "invalid args `minSize` for command `scan_duplicates`: command scan_duplicates expected a value for key "
            "minSize but the IPC call used a bytes payload");
  EXPECT_EQ(take_required(bytes, "create_job", "payload", read_value<CreateJobPayload>).error(),
            kPrefix + "command create_job expected a value for key payload but the IPC call used a bytes payload");

  // Text that is not a JSON object has no keys at all.
  for (const char* text : {"", "not json", "[1,2]", "\"payload\""}) {
    // The parse failure itself is not reported. What the caller sees is the same "missing required
    // key" text as for an empty object.
    EXPECT_EQ(payload_error(text), kPrefix + "command create_job missing required key payload") << text;
  }
  // A number beyond a double's range is refused at its own key; the other keys are still there.
  const auto limit = [](const char* args, const char* key) {
    // The key is a parameter so that one text can be asked for different keys, which shows that a
    // bad number spoils its own key and leaves its neighbour readable.
    auto r = take_optional(ArgObject::parse(args), "list_jobs", key, read_value<std::uint32_t>);
    return r ? std::string("<read>") : r.error();
  };
  EXPECT_EQ(limit(R"({"limit":1e400})", "limit"),
            "invalid args `limit` for command `list_jobs`: invalid value: number out of range, expected u32");
  EXPECT_EQ(limit(R"({"limit":1e400,"offset":3})", "offset"), "<read>");
  // Builds 200 nested arrays with matching brackets, so depth is the only thing wrong with the
  // text. It is dropped as a whole: the error is a missing key, not the "expected struct" an array
  // read as a payload could give.
  std::string deep = R"({"payload":)";
  for (int i = 0; i < 200; ++i) deep += "[";
  for (int i = 0; i < 200; ++i) deep += "]";
  deep += "}";
  EXPECT_EQ(payload_error(deep), kPrefix + "command create_job missing required key payload");
}

// Lists of records, and records holding lists of records, pass an inner fault outwards unchanged.
// The message names neither the element's index nor the outer field.
TEST(RecordReader, ArraysOfRecordsNest) {
  struct Case {
    const char* filters;
    const char* expected;
  };
  // The first case mixes an object and an array in one list, since the form is chosen for each
  // element. In the fourth the first element is good and the second is not, so one bad element
  // refuses the entire list.
  const Case cases[] = {
      {R"([{"name":"Images","extensions":[]},["Docs",["pdf","odt"]]])", "<read>"},
      {R"([{"name":"Images"}])", "missing field `extensions`"},
      {R"("x")", "invalid type: string \"x\", expected a sequence"},
      {R"([{"name":"a","extensions":["png"]},5])", "invalid type: integer `5`, expected struct DialogFilter"},
      {R"([["a"]])", "invalid length 1, expected struct DialogFilter with 2 elements"},
      {R"([{"name":"a","extensions":["png",1]}])", "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reason<std::vector<DialogFilter>>(c.filters), c.expected) << c.filters;
  }
  auto read = read_value<std::vector<DialogFilter>>(Json::parse(R"([{"name":"Images","extensions":[]},["Docs",["pdf","odt"]]])"));
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 2u);
  // An empty array is a present value, so the element reads with no extensions instead of failing
  // as a missing field.
  EXPECT_TRUE((*read)[0].extensions.empty());
  EXPECT_EQ((*read)[1].extensions, (std::vector<std::string>{"pdf", "odt"}));

  // Goes through take_required to show that the command prefix is added once, at the outside,
  // however deep the fault lies.
  const auto groups_error = [](const char* args) {
    auto r = take_required(ArgObject::parse(args), "export_duplicate_report", "groups",
                           read_value<std::vector<DuplicateGroup>>);
    return r ? std::string("<read>") : r.error();
  };
  EXPECT_EQ(groups_error(R"({"groups":[{"group_id":"g","files":[{"path":"p","modified_at":"2024-03-05T07:08:09Z"}]}]})"),
            "<read>");
  // The timestamp's own reason comes up through two lists and two records. Only the argument and
  // command names are put before it.
  EXPECT_EQ(groups_error(R"({"groups":[{"group_id":"g","files":[{"path":"p","modified_at":"yesterday"}]}]})"),
            "invalid args `groups` for command `export_duplicate_report`: input contains invalid characters");
  EXPECT_EQ(groups_error(R"({"groups":[{"group_id":"g","files":[{"path":"p"}]}]})"),
            "invalid args `groups` for command `export_duplicate_report`: missing field `modified_at`");
}

// Whole texts with repeated keys refused: only keys a table reads count, in the records the
// value's tables reach (nested, listed, in either form, through enumerations), the first
// repeat in the text wins, and a syntax fault comes before it.
TEST(RecordReader, RepeatedKeysRefusedWhereTheTablesReadThem) {
  using corvane::records::read_json_text;
  // A well-formed field to paste into the cases, so that a repeated key is the only fault in them.
  // Used twice in one object, it is itself the repeat.
  const std::string at = R"("modified_at":"2024-03-05T07:08:09Z")";
  struct Case {
    std::string text;
    std::string expected;  // "<read>", or the reason (a part of it for parser texts)
  };
  // Repeats of "x", or of group_id inside "x", are accepted because no table reads there. A repeat
  // counts even when the second value has the wrong type. Where both path and group_id repeat,
  // path is reported since it comes first in the text, although group_id is declared first.
  const std::vector<Case> cases{
      {R"({"group_id":"g","files":[]})", "<read>"},
      {R"({"group_id":"g","group_id":"h","files":[]})", "duplicate field `group_id`"},
      {R"({"group_id":"g","group_id":1,"files":[]})", "duplicate field `group_id`"},
      {R"({"group_id":"g","x":1,"x":2,"files":[]})", "<read>"},
      {R"({"group_id":"g","x":{"group_id":1,"group_id":2},"files":[]})", "<read>"},
      {R"({"group_id":"g","files":[{"path":"p","path":"q",)" + at + "}]}", "duplicate field `path`"},
      {R"(["g",[["p","2024-03-05T07:08:09Z"],{"path":"p",)" + at + "," + at + "}]]", "duplicate field `modified_at`"},
      {R"({"files":[{"path":"a","path":"b"}],"group_id":"g","group_id":"h"})", "duplicate field `path`"},
      {R"({"group_id":"g","group_id":"h")", "parse error"},
  };
  for (const auto& c : cases) {
    auto r = read_json_text<DuplicateGroup>(c.text, {.reject_repeated_keys = true});
    const std::string got = r ? std::string("<read>") : r.error();
    // Searches for a part of the text because the parser's wording is not fixed here, only that it
    // speaks of a parse error.
    EXPECT_NE(got.find(c.expected), std::string::npos) << c.text << " -> " << got;
  }
  // Without the option the object model keeps the last of a repeated key.
  auto last = read_json_text<DuplicateGroup>(R"({"group_id":"g","group_id":"h","files":[]})");
  ASSERT_TRUE(last) << last.error();
  // Shows that refusal is a choice of the caller: the same kind of text reads here, and the later
  // "h" replaces "g".
  EXPECT_EQ(last->group_id, "h");

  EXPECT_EQ(read_json_text<std::vector<DuplicateGroup>>(R"([{"group_id":"g","files":[],"files":[]}])",
                                                        {.reject_repeated_keys = true}).error(),
            "duplicate field `files`");
  // The check follows the chosen alternative into its body, so a repeat inside a variant's record
  // is found as well.
  EXPECT_EQ(read_json_text<DisposalAction>(R"({"move_to_staging":{"staging_dir":"a","staging_dir":"b"}})",
                                           {.reject_repeated_keys = true}).error(),
            "duplicate field `staging_dir`");
  // The repeat is named as the text spells it, by the alias. This differs from one use of each
  // spelling, which is reported under the main name `video_codec`.
  EXPECT_EQ(read_json_text<TranscodeOptions>(R"({"source_path":"a","output_path":"b","target_codec":"x","target_codec":"y"})",
                                             {.reject_repeated_keys = true}).error(),
            "duplicate field `target_codec`");
}

// A plan's items read while the text is parsed give what the tree reader gives, value or
// refusal, wherever the refusal lies: a field that sorts before "items" is read first, one
// after it is not reached, and the last of a repeated key counts.
TEST(Records, StreamedArrayElementsReadAsTheTreeWould) {
  using corvane::productivity::SyncPlan;
  // Ties the argument key "plan" to the member whose elements are read during parsing. Passing
  // this list to ArgObject::parse is the only difference between the two readings compared below.
  const corvane::records::ElementStream streams[] = {
      corvane::records::element_stream<SyncPlan>("plan", &SyncPlan::items)};
  const std::string item = R"({"relative_path":"a/b.txt","source_size":3,"target_size":null,"source_mtime":"t",)"
                           R"("target_mtime":null,"action":"CopySourceToTarget"})";
  // Lacks several fields and also has an unknown action. The refusal names the action, because a
  // present faulty key wins over missing ones.
  const std::string bad_item = R"({"relative_path":"c","action":"copy"})";
  // The six counts stand between the two directories and the items, which puts items at index 8 in
  // the array form used by some cases.
  const std::string counts = R"("total_files_source":1,"total_files_target":0,"copy_count":1,"overwrite_count":0,)"
                             R"("delete_count":0,"skip_count":0)";
  // The extra text goes after the counts and before the items. A count repeated there overrides
  // the earlier one, while an "items" placed there is itself overridden by the later one.
  const auto plan = [&](const std::string& items, const std::string& extra = "") {
    return R"({"source_dir":"s","target_dir":"t",)" + counts + extra + R"(,"items":)" + items + "}";
  };
  // Opens 131 arrays and closes 131, so the text is well formed and only its depth, added to the
  // levels around it, can make it fail. It sits under the unknown key "x", which shows that values
  // nobody reads are still held to the limit.
  std::string deep = "[";
  for (int level = 0; level < 130; ++level) deep += "[";
  for (int level = 0; level < 131; ++level) deep += "]";
  struct Case {
    std::string args;
    bool streamed;         // the tree holds the items as read, not as a tree
    std::string expected;  // "<read>" or a piece of the refusal
  };
  // Bad items are paired with a second fault to fix the order. "copy_count" sorts before "items",
  // so its -1 is reported; "skip_count" sorts after, so its "x" is not reached and the unknown
  // variant is reported. A surplus element after the items in array form is likewise not reached.
  const Case cases[] = {
      {R"({"plan":)" + plan("[" + item + "," + item + "]") + "}", true, "<read>"},
      {R"({"plan":)" + plan("[]") + "}", true, "<read>"},
      {R"({"mode":"x","plan":["s","t",1,0,1,0,0,0,[)" + item + "]]}", true, "<read>"},
      {R"({"plan":["s","t",1,0,1,0,0,0,[)" + bad_item + "],5]}", true, "unknown variant `copy`"},
      {R"({"plan":)" + plan("[" + item + "," + bad_item + "," + item + "]") + "}", true, "unknown variant `copy`"},
      {R"({"plan":)" + plan("[" + bad_item + "]", R"(,"copy_count":-1)") + "}", true, "integer `-1`"},
      {R"({"plan":)" + plan("[" + bad_item + "]", R"(,"skip_count":"x")") + "}", true, "unknown variant `copy`"},
      {R"({"plan":{"items":[)" + bad_item + "]}}", true, "unknown variant `copy`"},
      {R"({"plan":{"items":[)" + item + "]}}", true, "missing field `source_dir`"},
      {R"({"plan":)" + plan("[5]") + "}", true, "invalid type: integer `5`"},
      {R"({"plan":)" + plan("{}") + "}", false, "invalid type: map, expected a sequence"},
      {R"({"plan":)" + plan("[" + item + "]", R"(,"items":[)" + bad_item + "]") + "}", true, "<read>"},
      {R"({"plan":)" + plan("[" + item + "]") + R"(,"plan":)" + plan("[" + bad_item + "]") + "}", true,
       "unknown variant `copy`"},
      {R"({"plan":)" + plan(R"([{"relative_path":"a","source_size":1e400,"action":"SkipIdentical"}])") + "}", true,
       "number out of range"},
      {R"({"plan":)" + plan(R"([{"relative_path":"a","source_size":-2,"action":"SkipIdentical"}])") + "}", true,
       "integer `-2`"},
      {R"({"plan":)" + plan("[{\"relative_path\":\"a\",\"x\":" + deep + ",\"action\":\"SkipIdentical\"}]") + "}",
       false, "missing required key plan"},
      {R"({"plan":)" + plan("[" + item + "]") + ",}", false, "missing required key plan"},
      {R"({"other":{"plan":{"items":[1]}},"plan":)" + plan("[" + item + "]") + "}", true, "<read>"},
      {R"([{"plan":{"items":[]}}])", false, "missing required key plan"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // The same text is parsed both ways, so the tree reading serves as the reference and the table
    // need not hold full messages.
    const ArgObject tree_args = ArgObject::parse(c.args);
    const ArgObject streamed_args = ArgObject::parse(c.args, streams);
    const Json* held = streamed_args.find("plan");
    // Finds the items in either form of the plan: by key in an object, at index 8 in an array long
    // enough to have it. The pointer stays null when the plan is missing, as it is after a text
    // that failed to parse.
    const Json* items = held == nullptr ? nullptr
                        : held->is_object() && held->contains("items") ? &held->at("items")
                        : held->is_array() && held->size() > 8 ? &held->at(8)
                                                                : nullptr;
    // Items read during parsing are held as a binary value in the tree. Without this check the
    // test would still pass if streaming quietly did nothing, since both sides would then be the
    // plain tree reading.
    EXPECT_EQ(items != nullptr && items->is_binary(), c.streamed);
    const auto by_tree = take_required(tree_args, "execute_folder_sync", "plan", read_value<SyncPlan>);
    const auto streamed = take_required(streamed_args, "execute_folder_sync", "plan", read_value<SyncPlan>);
    const std::string got = streamed ? "<read>" : streamed.error();
    EXPECT_NE(got.find(c.expected), std::string::npos) << got;
    // Must stop the test on a mismatch: the branches below take the value or the error from both
    // results, according to the streamed one alone.
    ASSERT_EQ(streamed.has_value(), by_tree.has_value());
    if (streamed) {
      // The two plans are compared through their JSON text, which takes in the items as well as
      // the outer fields.
      EXPECT_EQ(corvane::records::json_text(*streamed), corvane::records::json_text(*by_tree));
    } else {
      // The full refusals must be equal, prefix included; the earlier search looked for just a
      // piece of the streamed one.
      EXPECT_EQ(streamed.error(), by_tree.error());
    }
  }
}

}  // namespace
