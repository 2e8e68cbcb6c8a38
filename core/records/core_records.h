// JSON records of the core commands: jobs, audit events, capabilities, the adapter reports
// and the file dialogs' filters. Each record has one field table (core/records/record.h)
// from which its reader and writer follow (read_value<T>, write_value, json_text); this
// header holds the tables and the readers of argument records. Include it before reading or
// writing any of these types.
//
// Thread contract: tables are immutable; readers and writers are pure functions.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/audit/audit.h"
#include "core/capabilities/capabilities.h"
#include "core/discovery/discovery.h"
#include "core/jobs/job.h"
#include "core/records/record.h"

// The enumeration texts come from the modules' own text functions, so the stored forms and
// the JSON forms cannot drift apart.
namespace corvane::jobs {

inline auto enum_table(std::type_identity<JobType>) {
  return records::make_enum_from_texts<JobType, kJobTypeCount>(job_type_text);
}
inline auto enum_table(std::type_identity<JobStatus>) {
  return records::make_enum_from_texts<JobStatus, kJobStatusCount>(job_status_text);
}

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

namespace corvane::audit {

// Every member a string; the timestamp in its JSON form, the payload as one escaped string.
inline auto record_table(std::type_identity<AuditEvent>) {
  using records::field;
  using R = AuditEvent;
  return records::make_record("AuditEvent", field("id", &R::id), field("timestamp", &R::timestamp),
                              field("operator", &R::operator_name), field("action", &R::action),
                              field("resource_id", &R::resource_id), field("outcome", &R::outcome),
                              field("payload_json", &R::payload_json), field("payload_hash", &R::payload_hash),
                              field("prev_hash", &R::prev_hash));
}

}  // namespace corvane::audit

namespace corvane::capabilities {

inline auto enum_table(std::type_identity<Confidence>) {
  return records::make_enum<Confidence>(
      confidence_text(Confidence::ProductionGrade), confidence_text(Confidence::Beta),
      confidence_text(Confidence::Experimental), confidence_text(Confidence::HardwareDependent));
}

inline auto enum_table(std::type_identity<Elevation>) {
  return records::make_enum<Elevation>(elevation_text(Elevation::StandardUser),
                                       elevation_text(Elevation::ElevatedUac));
}

inline auto record_table(std::type_identity<RequiresAdapter>) {
  using records::field;
  using R = RequiresAdapter;
  return records::make_record("RequiresAdapter", field("adapter_name", &R::adapter_name), field("hint", &R::hint));
}

// Also the stored form of the column availability_json.
inline auto enum_table(std::type_identity<CapabilityAvailability>) {
  using namespace records;
  return make_variant_enum<CapabilityAvailability>(unit_variant("available"), struct_variant("requires_adapter"),
                                                   newtype_variant("unsupported_on_platform",
                                                                   &UnsupportedOnPlatform::reason))
      .adjacently_tagged("status", "details");
}

inline auto record_table(std::type_identity<Capability>) {
  using records::field;
  using R = Capability;
  return records::make_record(
      "Capability", field("capability_id", &R::capability_id), field("module", &R::module),
      field("operation", &R::operation), field("input_format", &R::input_format),
      field("output_format", &R::output_format), field("engine", &R::engine), field("licence", &R::licence),
      field("confidence", &R::confidence), field("elevation", &R::elevation),
      field("availability", &R::availability), field("description", &R::description));
}

}  // namespace corvane::capabilities

namespace corvane::discovery {

inline auto record_table(std::type_identity<OfficeAdapterStatus>) {
  using records::field;
  using R = OfficeAdapterStatus;
  return records::make_record("OfficeAdapterStatus", field("libreoffice_available", &R::libreoffice_available),
                              field("libreoffice_path", &R::libreoffice_path),
                              field("pandoc_available", &R::pandoc_available), field("pandoc_path", &R::pandoc_path));
}

inline auto record_table(std::type_identity<FfmpegAdapterStatus>) {
  using records::field;
  using R = FfmpegAdapterStatus;
  return records::make_record("FfmpegAdapterStatus", field("ffmpeg_available", &R::ffmpeg_available),
                              field("ffmpeg_path", &R::ffmpeg_path), field("ffprobe_available", &R::ffprobe_available),
                              field("ffprobe_path", &R::ffprobe_path), field("version", &R::version));
}

}  // namespace corvane::discovery

namespace corvane::records {

// Argument `payload` of create_job (read only).
struct CreateJobPayload {
  std::string job_type;
  std::string title;
  std::string source_path;
  std::optional<std::string> destination_path;
  bool requires_elevation = false;
};

inline auto record_table(std::type_identity<CreateJobPayload>) {
  using R = CreateJobPayload;
  return make_record("CreateJobPayload", field("job_type", &R::job_type), field("title", &R::title),
                     field("source_path", &R::source_path), field("destination_path", &R::destination_path),
                     field("requires_elevation", &R::requires_elevation));
}

// Element of the `filters` argument of the file dialogs (read only).
struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};

inline auto record_table(std::type_identity<DialogFilter>) {
  using R = DialogFilter;
  return make_record("DialogFilter", field("name", &R::name), field("extensions", &R::extensions));
}

// Readers of argument records (inner reason text on failure, as read_value gives it).
inline ReadResult<CreateJobPayload> deserialize_create_job_payload(const Json& value) {
  return read_value<CreateJobPayload>(value);
}
inline ReadResult<DialogFilter> deserialize_dialog_filter(const Json& value) {
  return read_value<DialogFilter>(value);
}
// Reads `"` + text + `"` as the JSON form of a JobType: the reason is the reader's text
// ("unknown variant `x`, expected one of ... at line 1 column N" or a syntax error).
inline std::expected<jobs::JobType, std::string> deserialize_job_type(std::string_view text) {
  return read_enum_from_quoted_text<jobs::JobType>(text);
}

// The job's JSON text (the job module's audit details carry it).
inline std::string serialize_job(const jobs::Job& job) { return json_text(job); }

}  // namespace corvane::records
