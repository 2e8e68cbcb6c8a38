// JSON records of the capability registry and the adapter reports. The enumeration names are
// the capability module's stored texts, so the JSON and the stored forms cannot drift apart.
#include "core/records/core_records.h"

namespace corvane::capabilities {

// The std::type_identity tag carries the type without needing a value of it. Because Confidence is
// its template argument, this namespace is searched by an unqualified enum_table call, so the
// overload must stay beside its type.
inline auto enum_table(std::type_identity<Confidence>) {
  // Only the texts are handed over, not the enumerators they came from, so position is what ties a
  // text to its value. Keep this order in step with the enumeration.
  return records::make_enum<Confidence>(
      confidence_text(Confidence::ProductionGrade), confidence_text(Confidence::Beta),
      confidence_text(Confidence::Experimental), confidence_text(Confidence::HardwareDependent));
}

inline auto enum_table(std::type_identity<Elevation>) {
  return records::make_enum<Elevation>(elevation_text(Elevation::StandardUser),
                                       elevation_text(Elevation::ElevatedUac));
}

// Gives the body of the requires_adapter variant below. The return type is deduced, so this
// definition has to come before any code that uses the table.
inline auto record_table(std::type_identity<RequiresAdapter>) {
  using R = RequiresAdapter;
  using records::field;
  return records::make_record("RequiresAdapter", field("adapter_name", &R::adapter_name), field("hint", &R::hint));
}

inline auto enum_table(std::type_identity<CapabilityAvailability>) {
  using namespace records;
  // Position pairs each entry with an alternative of the variant. The struct variant puts a whole
  // record under details, as in
  // {"status":"requires_adapter","details":{"adapter_name":"a","hint":"b"}}, while the newtype
  // variant puts the bare reason there with no object around it.
  return make_variant_enum<CapabilityAvailability>(unit_variant("available"), struct_variant("requires_adapter"),
                                                   newtype_variant("unsupported_on_platform",
                                                                   &UnsupportedOnPlatform::reason))
      .adjacently_tagged("status", "details");
}

inline auto record_table(std::type_identity<Capability>) {
  using R = Capability;
  using records::field;
  // The order of the field calls is the key order in the text. Confidence and elevation go through
  // the enum tables above, and availability becomes a nested object with its own status key.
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
  using R = OfficeAdapterStatus;
  using records::field;
  // Each flag and its path are written independently as they stand; nothing here checks that they
  // agree.
  return records::make_record("OfficeAdapterStatus", field("libreoffice_available", &R::libreoffice_available),
                              field("libreoffice_path", &R::libreoffice_path),
                              field("pandoc_available", &R::pandoc_available), field("pandoc_path", &R::pandoc_path));
}

inline auto record_table(std::type_identity<FfmpegAdapterStatus>) {
  using R = FfmpegAdapterStatus;
  using records::field;
  return records::make_record("FfmpegAdapterStatus", field("ffmpeg_available", &R::ffmpeg_available),
                              field("ffmpeg_path", &R::ffmpeg_path), field("ffprobe_available", &R::ffprobe_available),
                              field("ffprobe_path", &R::ffprobe_path), field("version", &R::version));
}

}  // namespace corvane::discovery

namespace corvane::records {

std::string serialize_capability(const capabilities::Capability& capability) { return json_text(capability); }

// Builds the array by hand because it takes a span, so a caller can pass part of a larger sequence
// without first copying it into a vector. An empty span gives an empty array.
std::string serialize_capabilities(std::span<const capabilities::Capability> capabilities) {
  JsonWriter out;
  out.begin_array();
  for (const auto& capability : capabilities) write_value(out, capability);
  out.end_array();
  // Take the text only after end_array, or it would lack the closing bracket.
  return out.take();
}

std::string serialize_capability_availability(const capabilities::CapabilityAvailability& availability) {
  return json_text(availability);
}

std::string office_adapter_status_to_json(const discovery::OfficeAdapterStatus& status) { return json_text(status); }

std::string ffmpeg_adapter_status_to_json(const discovery::FfmpegAdapterStatus& status) { return json_text(status); }

// Reads through the same variant table that serialize_capability_availability writes with, so
// renaming a status text there also changes which stored texts can still be read.
ReadResult<capabilities::CapabilityAvailability> deserialize_capability_availability(const Json& value) {
  return read_value<capabilities::CapabilityAvailability>(value);
}

}  // namespace corvane::records

// The readers and writers declared in the header, built here where the tables are.
namespace corvane::records {

// These match the extern template declarations, which stop other files from building the code
// themselves; dropping one leaves its callers with an unresolved symbol at link time. A single
// Capability has no entry here and goes through serialize_capability.
template std::string json_text<std::vector<capabilities::Capability>>(const std::vector<capabilities::Capability>&);
template std::string json_text<discovery::OfficeAdapterStatus>(const discovery::OfficeAdapterStatus&);
template std::string json_text<discovery::FfmpegAdapterStatus>(const discovery::FfmpegAdapterStatus&);

}  // namespace corvane::records
