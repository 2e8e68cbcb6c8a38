// Tables and named writers/readers of the job records (Job, CreateJobPayload) and of the
// file dialogs' DialogFilter. The enumeration texts come from core/jobs/job.h, so the stored
// form and the JSON form cannot drift apart.
#include "core/records/core_records.h"

namespace corvane::jobs {
namespace {

// The value of an enumerator doubles as its index: slot i takes the text of static_cast<E>(i). E's
// values therefore have to run from 0 to N - 1 without gaps, and a new enumerator needs N raised
// with it, or it has no slot.
template <class E, std::size_t N, class TextOf>
records::UnitEnumTable<E, N> texts_table(TextOf text_of) {
  records::UnitEnumTable<E, N> table{};
  for (std::size_t i = 0; i < N; ++i) table.names[i] = text_of(static_cast<E>(i));
  return table;
}

}  // namespace

// The std::type_identity argument carries only a type. Argument-dependent lookup also searches the
// namespace of its template argument, so an unqualified call finds this overload beside JobType.
inline auto enum_table(std::type_identity<JobType>) {
  return texts_table<JobType, kJobTypeCount>(job_type_text);
}
inline auto enum_table(std::type_identity<JobStatus>) {
  return texts_table<JobStatus, kJobStatusCount>(job_status_text);
}

// Each string is the JSON key and each member pointer says where the value lives, so renaming a
// member leaves the JSON alone while editing a string changes it.
inline auto record_table(std::type_identity<Job>) {
  using records::field;
  using R = Job;
  return records::make_record(
      "Job", field("id", &R::id), field("job_type", &R::job_type), field("status", &R::status),
      field("title", &R::title), field("source_path", &R::source_path),
      field("destination_path", &R::destination_path), field("bytes_total", &R::bytes_total),
      field("bytes_processed", &R::bytes_processed), field("progress_percent", &R::progress_percent),
      field("throughput_bps", &R::throughput_bps), field("requires_elevation", &R::requires_elevation),
      field("error_message", &R::error_message), field("created_at", &R::created_at),
      field("started_at", &R::started_at), field("completed_at", &R::completed_at));
}

}  // namespace corvane::jobs

namespace corvane::records {

inline auto record_table(std::type_identity<CreateJobPayload>) {
  using R = CreateJobPayload;
  return make_record("CreateJobPayload", field("job_type", &R::job_type), field("title", &R::title),
                     field("source_path", &R::source_path), field("destination_path", &R::destination_path),
                     field("requires_elevation", &R::requires_elevation));
}

inline auto record_table(std::type_identity<DialogFilter>) {
  using R = DialogFilter;
  return make_record("DialogFilter", field("name", &R::name), field("extensions", &R::extensions));
}

std::string serialize_job(const jobs::Job& job) { return json_text(job); }

// One writer serves the whole list, so the jobs are appended to a single buffer and the writer
// sets the commas between them. An empty span gives "[]".
std::string serialize_jobs(std::span<const jobs::Job> jobs) {
  JsonWriter out;
  out.begin_array();
  for (const auto& job : jobs) write_value(out, job);
  out.end_array();
  return out.take();
}

ReadResult<CreateJobPayload> deserialize_create_job_payload(const Json& value) {
  return read_value<CreateJobPayload>(value);
}

ReadResult<DialogFilter> deserialize_dialog_filter(const Json& value) { return read_value<DialogFilter>(value); }

// Takes the raw text instead of a parsed Json value, and hands a failure back as the message in
// std::expected.
std::expected<jobs::JobType, std::string> deserialize_job_type(std::string_view text) {
  return read_enum_from_quoted_text<jobs::JobType>(text);
}

}  // namespace corvane::records

// The readers and writers declared in the header, built here where the tables are.
namespace corvane::records {

template ReadResult<CreateJobPayload> read_value<CreateJobPayload>(const Json&);
// An instantiation covers exactly one type: having DialogFilter built would not provide the reader
// of a vector of them, hence separate lines for lists and single records.
template ReadResult<std::vector<DialogFilter>> read_value<std::vector<DialogFilter>>(const Json&);
template std::string json_text<jobs::Job>(const jobs::Job&);
template std::string json_text<std::vector<jobs::Job>>(const std::vector<jobs::Job>&);
template ReadResult<jobs::JobType> read_enum_from_quoted_text<jobs::JobType>(std::string_view);

}  // namespace corvane::records
