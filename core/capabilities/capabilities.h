// The capability registry: the fixed catalogue of what the workbench's engines can do, built
// afresh on every call after probing for four outside programs, and the stored forms of its
// three enumerations, and the table `capabilities` that stores them.
//
// Thread contract: value types and pure functions; build_capability_list blocks while the
// probe runs and touches no shared state. The two table functions hold the database mutex
// for their own statement only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error/error.h"

namespace corvane::db {
class Database;
}

namespace corvane::capabilities {

enum class Confidence : std::uint8_t { ProductionGrade, Beta, Experimental, HardwareDependent };
enum class Elevation : std::uint8_t { StandardUser, ElevatedUac };

struct Available {
  friend bool operator==(const Available&, const Available&) = default;
};
struct RequiresAdapter {
  std::string adapter_name;
  std::string hint;
  friend bool operator==(const RequiresAdapter&, const RequiresAdapter&) = default;
};
struct UnsupportedOnPlatform {
  std::string reason;
  friend bool operator==(const UnsupportedOnPlatform&, const UnsupportedOnPlatform&) = default;
};
using CapabilityAvailability = std::variant<Available, RequiresAdapter, UnsupportedOnPlatform>;

struct Capability {
  std::string capability_id;
  std::string module;
  std::string operation;
  std::string input_format;
  std::string output_format;
  std::string engine;
  std::string licence;
  Confidence confidence = Confidence::ProductionGrade;
  Elevation elevation = Elevation::StandardUser;
  CapabilityAvailability availability = Available{};
  std::string description;

  friend bool operator==(const Capability&, const Capability&) = default;
};

// Answers whether one outside program ("ffmpeg", "soffice", "pandoc", "tesseract") is present.
using ToolProbe = std::function<bool(std::string_view name)>;

// The 14 records in build order. Calls `probe` exactly four times, in the order ffmpeg,
// soffice, pandoc, tesseract; a yes changes the engine text of one record. Availability
// follows what this build can do here: CAP-MED-03 requires the "ffmpeg" adapter while FFmpeg
// is not found, CAP-DOC-03 (text recognition, which this build does not do) is
// UnsupportedOnPlatform, every other record is Available.
std::vector<Capability> build_capability_list(const ToolProbe& probe);

// Stored forms: bare texts for the two enumerations, compact adjacently tagged JSON for the
// availability ({"status":"available"}, ...: records::json_text(availability), the table in
// core/records/core_records.h).
std::string_view confidence_text(Confidence confidence);
std::string_view elevation_text(Elevation elevation);
// Lenient readers of the stored forms, with their fallbacks: Beta, StandardUser and
// UnsupportedOnPlatform "Unknown".
Confidence read_stored_confidence(std::string_view text);
Elevation read_stored_elevation(std::string_view text);
CapabilityAvailability read_stored_availability(std::string_view json_text);

// Stores one record, replacing the row with the same capability_id; last_checked_at is now.
// Failure: CoreError::Database "Failed to save capability: {}"; the earlier row stays.
CoreResult<void> save_capability(const db::Database& database, const Capability& capability);
// Every stored record in capability_id order. Stored forms that do not read take their
// fall-backs; a row with a column that is not UTF-8 text is left out; a failing step ends the
// list with the rows read so far. Failure: "Failed to prepare query: {}".
CoreResult<std::vector<Capability>> list_capabilities(const db::Database& database);

}  // namespace corvane::capabilities
