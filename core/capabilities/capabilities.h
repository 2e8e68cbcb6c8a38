// The capability registry: the fixed catalogue of what the workbench's engines can do, built
// afresh on every call after probing for four outside programs, and the stored forms of its
// three enumerations. Storing and listing are methods of db::Database (core/db/db.h).
//
// Thread contract: value types and pure functions; build_capability_list blocks while the
// probe runs and touches no shared state.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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
// soffice, pandoc, tesseract; a yes changes the engine text of one record only.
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

}  // namespace corvane::capabilities
