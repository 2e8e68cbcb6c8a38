// The JSON records of the job commands: the Job writer, the job-type reader of create_job,
// and the argument records CreateJobPayload and DialogFilter.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/records/core_records.h"

namespace {

using corvane::jobs::Job;
using corvane::jobs::JobStatus;
using corvane::jobs::JobType;
using corvane::records::Json;
namespace records = corvane::records;
namespace util = corvane::util;

// Sets only what a test needs to see; the other fields keep the defaults of Job, which the first
// expected text below spells out as zero counters, no elevation and null optionals. The parse
// results are dereferenced unchecked, so both literals must stay valid.
Job new_job() {
  Job job;
  job.id = *util::Uuid::parse("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b");
  job.job_type = JobType::FileHash;
  job.status = JobStatus::Queued;
  job.title = "Hash evidence";
  job.source_path = "/evidence/disk.img";
  job.created_at = *util::parse_rfc3339("2025-03-01T09:15:00.250Z");
  return job;
}

// Compares whole strings, so key order, the lack of whitespace and the keys of empty optionals all
// count. An unset optional is written as null, never left out.
TEST(JobRecords, JobIsWrittenWithEveryKeyInOrder) {
  EXPECT_EQ(records::json_text(new_job()),
            R"({"id":"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b","job_type":"file_hash","status":"queued",)"
            R"("title":"Hash evidence","source_path":"/evidence/disk.img","destination_path":null,"bytes_total":0,)"
            R"("bytes_processed":0,"progress_percent":0.0,"throughput_bps":0,"requires_elevation":false,)"
            R"("error_message":null,"created_at":"2025-03-01T09:15:00.250Z","started_at":null,"completed_at":null})");

  // The second record moves the fields to their edges. An empty destination must come out as ""
  // and not as null. The largest 64-bit total must keep all its digits, which a detour through a
  // double would round. The float 33.3f must print as 33.3, not as the 33.29999923706055 that
  // widening it to double gives.
  Job full = new_job();
  full.job_type = JobType::DiskAcquisition;
  full.status = JobStatus::AwaitingApproval;
  full.title = "quote \" and \\ backslash";
  full.destination_path = "";
  full.bytes_total = std::numeric_limits<std::uint64_t>::max();
  full.bytes_processed = 1;
  full.progress_percent = 33.3f;
  full.throughput_bps = 100;
  full.requires_elevation = true;
  full.error_message = "Cancelled by user";
  full.started_at = *util::parse_rfc3339("2025-03-01T09:16:00Z");
  // The width of the fraction follows the value: 250 milliseconds are written as .250, a whole
  // second gets no fraction, and one nanosecond needs nine digits.
  full.completed_at = *util::parse_rfc3339("2025-03-01T09:17:00.000000001Z");
  EXPECT_EQ(records::json_text(full),
            R"({"id":"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b","job_type":"disk_acquisition","status":"awaiting_approval",)"
            R"("title":"quote \" and \\ backslash","source_path":"/evidence/disk.img","destination_path":"",)"
            R"("bytes_total":18446744073709551615,"bytes_processed":1,"progress_percent":33.3,"throughput_bps":100,)"
            R"("requires_elevation":true,"error_message":"Cancelled by user","created_at":"2025-03-01T09:15:00.250Z",)"
            R"("started_at":"2025-03-01T09:16:00Z","completed_at":"2025-03-01T09:17:00.000000001Z"})");
}

// The casts rely on the enumerators running from 0 without gaps up to the two counts. The expected
// text comes from the same text functions the rest of the code uses, so these loops prove that the
// writer agrees with them, not that the spellings are right.
TEST(JobRecords, EveryEnumerationVariantIsWrittenByItsText) {
  for (std::size_t i = 0; i < corvane::jobs::kJobTypeCount; ++i) {
    Job job = new_job();
    job.job_type = static_cast<JobType>(i);
    const std::string expected = "\"job_type\":\"" + std::string(corvane::jobs::job_type_text(job.job_type)) + "\"";
    EXPECT_NE(records::json_text(job).find(expected), std::string::npos) << expected;
  }
  for (std::size_t i = 0; i < corvane::jobs::kJobStatusCount; ++i) {
    Job job = new_job();
    job.status = static_cast<JobStatus>(i);
    const std::string expected = "\"status\":\"" + std::string(corvane::jobs::job_status_text(job.status)) + "\"";
    EXPECT_NE(records::json_text(job).find(expected), std::string::npos) << expected;
  }
}

TEST(JobRecords, JobListsAreArraysInTheGivenOrder) {
  EXPECT_EQ(records::json_text(std::vector<Job>{}), "[]");
  Job second = new_job();
  second.title = "second";
  const std::vector<Job> two = {new_job(), second};
  // The expected list is put together from the single-record writer, so a list may add brackets
  // and commas and nothing else.
  EXPECT_EQ(records::json_text(two),
            "[" + records::json_text(two[0]) + "," + records::json_text(two[1]) + "]");
}

// The kinds stand in enumerator order. A new JobType changes this list, and with it the message of
// each unknown-variant case below.
constexpr const char* kExpectedKinds =
    "expected one of `disk_acquisition`, `file_carve`, `document_convert`, `media_transcode`, `archive_extract`, "
    "`archive_create`, `vault_encrypt`, `vault_decrypt`, `backup_snapshot`, `staged_restore`, `secure_erasure`, "
    "`duplicate_scan`, `file_hash`";

TEST(JobRecords, JobTypeIsReadFromTheQuotedText) {
  // An empty kind marks a case that must fail; the error text is compared only then.
  struct Case {
    std::string text;
    std::optional<JobType> kind;
    std::string error;
  };
  const std::string kinds = kExpectedKinds;
  // The reader treats its argument as the inside of a JSON string, and columns are counted with
  // the quotes put around it. `FileHash` has 8 characters, so its closing quote is column 10; the
  // empty text ends at column 2. In `file"hash` the inner quote closes the string at column 6.
  // With `file_hash"` the string is complete at column 11 and the extra quote is the trailing
  // character at column 12.
  const std::vector<Case> cases = {
      {"file_hash", JobType::FileHash, ""},
      {"disk_acquisition", JobType::DiskAcquisition, ""},
      {"duplicate_scan", JobType::DuplicateScan, ""},
      // Escapes are decoded before the comparison.
      {"file\\u005fhash", JobType::FileHash, ""},
      {"FileHash", std::nullopt, "unknown variant `FileHash`, " + kinds + " at line 1 column 10"},
      {" file_hash", std::nullopt, "unknown variant ` file_hash`, " + kinds + " at line 1 column 12"},
      {"", std::nullopt, "unknown variant ``, " + kinds + " at line 1 column 2"},
      {"foo", std::nullopt, "unknown variant `foo`, " + kinds + " at line 1 column 5"},
      // An unescaped quote ends the string early: the name read is the part before it.
      {"file\"hash", std::nullopt, "unknown variant `file`, " + kinds + " at line 1 column 6"},
      {"file_hash\"", std::nullopt, "trailing characters at line 1 column 12"},
      {"file\\xhash", std::nullopt, "invalid escape at line 1 column 7"},
  };
  for (const auto& c : cases) {
    auto read = records::deserialize_job_type(c.text);
    if (c.kind) {
      ASSERT_TRUE(read) << c.text << ": " << read.error();
      EXPECT_EQ(*read, *c.kind) << c.text;
    } else {
      ASSERT_FALSE(read) << c.text;
      EXPECT_EQ(read.error(), c.error) << c.text;
    }
  }
  // A lone backslash or a control character never names a kind.
  for (const std::string& text : {std::string("file_hash\\"), std::string("file\thash"), std::string(1, '\0')}) {
    // Only the refusal is checked here; the wording of these errors is left open.
    EXPECT_FALSE(records::deserialize_job_type(text)) << text;
  }
}

TEST(JobRecords, CreateJobPayloadAndDialogFilterReadByTheirTables) {
  // The extra key `jobType` holds a number and is ignored, so unknown keys neither fail the read
  // nor stand in for `job_type`. The absent destination_path becomes an empty optional, whereas
  // the other four fields are required.
  auto payload = records::deserialize_create_job_payload(
      Json::parse(R"({"job_type":"file_hash","title":"t","source_path":"C:\\a","requires_elevation":false,"jobType":5})"));
  ASSERT_TRUE(payload) << payload.error();
  EXPECT_EQ(payload->job_type, "file_hash");
  EXPECT_EQ(payload->source_path, "C:\\a");
  EXPECT_FALSE(payload->destination_path);
  EXPECT_FALSE(payload->requires_elevation);

  // The payload keeps job_type as plain text: the case with `x` is refused for its
  // requires_elevation, not for the unknown kind. The array of four stops at the destination, so
  // the fifth element is missing and the length is reported.
  const std::pair<const char*, const char*> payload_faults[] = {
      {R"({"job_type":"file_hash","title":"t","source_path":"s"})", "missing field `requires_elevation`"},
      {R"({"job_type":"file_hash","source_path":"s","requires_elevation":true})", "missing field `title`"},
      {R"({"job_type":"x","title":"t","source_path":"s","requires_elevation":"yes"})",
       R"(invalid type: string "yes", expected a boolean)"},
      {R"(["file_hash","t","s",null])", "invalid length 4, expected struct CreateJobPayload with 5 elements"},
      {"null", "invalid type: null, expected struct CreateJobPayload"},
  };
  for (const auto& [json, error] : payload_faults) {
    auto read = records::deserialize_create_job_payload(Json::parse(json));
    ASSERT_FALSE(read) << json;
    EXPECT_EQ(read.error(), error) << json;
  }
  // A record may also come as an array, with its fields by position. The optional destination
  // still needs its place there, because the length must be exactly 5.
  auto with_destination = records::deserialize_create_job_payload(
      Json::parse(R"(["file_hash","t","s","/d",true])"));
  ASSERT_TRUE(with_destination);
  EXPECT_EQ(with_destination->destination_path, "/d");
  EXPECT_TRUE(with_destination->requires_elevation);

  // An empty extension list is a valid filter; only a missing list is an error, as the first fault
  // below shows.
  auto filter = records::deserialize_dialog_filter(Json::parse(R"({"name":"Images","extensions":[]})"));
  ASSERT_TRUE(filter);
  EXPECT_EQ(filter->name, "Images");
  EXPECT_TRUE(filter->extensions.empty());
  auto two = records::deserialize_dialog_filter(Json::parse(R"(["Docs",["pdf","odt"]])"));
  ASSERT_TRUE(two);
  EXPECT_EQ(two->extensions, (std::vector<std::string>{"pdf", "odt"}));
  const std::pair<const char*, const char*> filter_faults[] = {
      {R"({"name":"Images"})", "missing field `extensions`"},
      {R"({"name":"Images","extensions":[".png",5]})", "invalid type: integer `5`, expected a string"},
      // Keys are visited in byte order: `extensions` is read before `name`.
      {R"({"name":1,"extensions":"png"})", R"(invalid type: string "png", expected a sequence)"},
      {R"(["a"])", "invalid length 1, expected struct DialogFilter with 2 elements"},
  };
  for (const auto& [json, error] : filter_faults) {
    auto read = records::deserialize_dialog_filter(Json::parse(json));
    ASSERT_FALSE(read) << json;
    EXPECT_EQ(read.error(), error) << json;
  }
}

}  // namespace
