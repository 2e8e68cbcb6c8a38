// JSON records of the core commands: jobs, audit events, capabilities, the adapter reports
// and the file dialogs' filters. Each record has one field table (core/records/record.h)
// from which its reader and writer follow; this header holds the tables and the named
// writers. Include it before reading or writing any of these types.
//
// Thread contract: tables are immutable; readers and writers are pure functions.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/audit/audit.h"
#include "core/capabilities/capabilities.h"
#include "core/discovery/discovery.h"
#include "core/jobs/job.h"
#include "core/records/record.h"

namespace corvane::records {

// Argument `payload` of create_job (read only).
struct CreateJobPayload {
  std::string job_type;
  std::string title;
  std::string source_path;
  std::optional<std::string> destination_path;
  bool requires_elevation = false;
};

// Element of the `filters` argument of the file dialogs (read only).
struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};

// Compact JSON writers, keys in declared order.
std::string serialize_job(const jobs::Job& job);
std::string serialize_jobs(std::span<const jobs::Job> jobs);
std::string serialize_audit_event(const audit::AuditEvent& event);
std::string serialize_audit_events(std::span<const audit::AuditEvent> events);
std::string serialize_capability(const capabilities::Capability& capability);
std::string serialize_capabilities(std::span<const capabilities::Capability> capabilities);
std::string serialize_capability_availability(const capabilities::CapabilityAvailability& availability);
std::string office_adapter_status_to_json(const discovery::OfficeAdapterStatus& status);
std::string ffmpeg_adapter_status_to_json(const discovery::FfmpegAdapterStatus& status);

// Readers (inner reason text on failure, as read_value gives it).
ReadResult<CreateJobPayload> deserialize_create_job_payload(const Json& value);
ReadResult<DialogFilter> deserialize_dialog_filter(const Json& value);
// The adjacently tagged form of a CapabilityAvailability (the capability store reads its
// stored availability_json through this; duplicate keys are its caller's concern).
ReadResult<capabilities::CapabilityAvailability> deserialize_capability_availability(const Json& value);
// Reads `"` + text + `"` as the JSON form of a JobType: the reason is the reader's text
// ("unknown variant `x`, expected one of ... at line 1 column N" or a syntax error).
std::expected<jobs::JobType, std::string> deserialize_job_type(std::string_view text);

// The readers and writers the commands use through read_value / json_text; each is built in
// job_records.cpp, audit_records.cpp or capability_records.cpp, where its table is, so
// callers need not see the table.
extern template ReadResult<CreateJobPayload> read_value<CreateJobPayload>(const Json&);
extern template ReadResult<std::vector<DialogFilter>> read_value<std::vector<DialogFilter>>(const Json&);
extern template std::string json_text<jobs::Job>(const jobs::Job&);
extern template std::string json_text<std::vector<jobs::Job>>(const std::vector<jobs::Job>&);
extern template ReadResult<jobs::JobType> read_enum_from_quoted_text<jobs::JobType>(std::string_view);
extern template std::string json_text<std::vector<audit::AuditEvent>>(const std::vector<audit::AuditEvent>&);
extern template std::string json_text<std::vector<capabilities::Capability>>(const std::vector<capabilities::Capability>&);
extern template std::string json_text<discovery::OfficeAdapterStatus>(const discovery::OfficeAdapterStatus&);
extern template std::string json_text<discovery::FfmpegAdapterStatus>(const discovery::FfmpegAdapterStatus&);

}  // namespace corvane::records
