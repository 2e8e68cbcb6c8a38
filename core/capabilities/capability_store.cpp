// Stored forms of the capability enumerations and the table `capabilities`. Stored values are
// read leniently: a text that does not read takes its fixed fall-back instead of failing the
// listing; a row with a column that is not UTF-8 text is left out.
#include <string>
#include <vector>

#include "core/capabilities/capabilities.h"
#include "core/db/db.h"
#include "core/db/sqlite_statement.h"
#include "core/records/core_records.h"
#include "core/util/time.h"

namespace corvane::capabilities {
namespace {

constexpr std::string_view kConfidenceTexts[] = {"production_grade", "beta", "experimental", "hardware_dependent"};
constexpr std::string_view kElevationTexts[] = {"standard_user", "elevated_uac"};

template <std::size_t N>
std::optional<std::size_t> read_stored_name(std::string_view text, const std::string_view (&names)[N]) {
  auto index = records::read_quoted_variant_name(text, names);
  if (!index) return std::nullopt;
  return *index;
}

}  // namespace

std::string_view confidence_text(Confidence confidence) {
  return kConfidenceTexts[static_cast<std::size_t>(confidence)];
}

std::string_view elevation_text(Elevation elevation) { return kElevationTexts[static_cast<std::size_t>(elevation)]; }

Confidence read_stored_confidence(std::string_view text) {
  const auto index = read_stored_name(text, kConfidenceTexts);
  return index ? static_cast<Confidence>(*index) : Confidence::Beta;
}

Elevation read_stored_elevation(std::string_view text) {
  const auto index = read_stored_name(text, kElevationTexts);
  return index ? static_cast<Elevation>(*index) : Elevation::StandardUser;
}

CapabilityAvailability read_stored_availability(std::string_view json_text) {
  static const CapabilityAvailability kUnknown = UnsupportedOnPlatform{"Unknown"};
  // A key the form reads given twice is a fault too: the object model would hide it.
  auto availability = records::read_json_text<CapabilityAvailability>(json_text, {.reject_repeated_keys = true});
  if (!availability) return kUnknown;
  return std::move(*availability);
}

namespace {

constexpr std::string_view kInsertCapability =
    "INSERT OR REPLACE INTO capabilities (capability_id, module, operation, input_format, output_format, engine, "
    "licence, confidence, elevation, availability_json, description, last_checked_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";

constexpr std::string_view kSelectCapabilities =
    "SELECT capability_id, module, operation, input_format, output_format, engine, licence, confidence, "
    "elevation, availability_json, description FROM capabilities ORDER BY capability_id ASC";

constexpr int kSelectedColumns = 11;

}  // namespace

CoreResult<void> save_capability(const db::Database& database, const Capability& capability) {
  // Pure work first: the connection's mutex covers only the statement.
  const std::string availability = records::json_text(capability.availability);
  const std::string_view confidence = confidence_text(capability.confidence);
  const std::string_view elevation = elevation_text(capability.elevation);
  const std::string checked_at = util::format_stored_timestamp(util::now_utc());
  return database.with_connection([&](sqlite3* connection) -> CoreResult<void> {
    db::Statement statement;
    if (statement.prepare(connection, kInsertCapability) != SQLITE_OK) {
      return std::unexpected(CoreError::Database(std::string("Failed to save capability: ") + sqlite3_errmsg(connection)));
    }
    statement.bind_text(1, capability.capability_id);
    statement.bind_text(2, capability.module);
    statement.bind_text(3, capability.operation);
    statement.bind_text(4, capability.input_format);
    statement.bind_text(5, capability.output_format);
    statement.bind_text(6, capability.engine);
    statement.bind_text(7, capability.licence);
    statement.bind_text(8, confidence);
    statement.bind_text(9, elevation);
    statement.bind_text(10, availability);
    statement.bind_text(11, capability.description);
    statement.bind_text(12, checked_at);
    if (statement.step() != SQLITE_DONE) {
      return std::unexpected(CoreError::Database(std::string("Failed to save capability: ") + sqlite3_errmsg(connection)));
    }
    return {};
  });
}

CoreResult<std::vector<Capability>> list_capabilities(const db::Database& database) {
  return database.with_connection([](sqlite3* connection) -> CoreResult<std::vector<Capability>> {
    db::Statement statement;
    if (statement.prepare(connection, kSelectCapabilities) != SQLITE_OK) {
      return std::unexpected(CoreError::Database(std::string("Failed to prepare query: ") + sqlite3_errmsg(connection)));
    }
    std::vector<Capability> list;
    // A failed step ends the list with the rows read so far.
    while (statement.step() == SQLITE_ROW) {
      std::optional<std::string> columns[kSelectedColumns];
      bool readable = true;
      for (int column = 0; column < kSelectedColumns && readable; column++) {
        // Only text values count: a blob (or a number in a column without text affinity) is
        // not a text, even though SQLite would convert it on request.
        auto text = statement.read_text(column);
        readable = text.has_value();
        if (readable) columns[column] = std::move(*text);
      }
      if (!readable) continue;
      Capability capability;
      capability.capability_id = std::move(*columns[0]);
      capability.module = std::move(*columns[1]);
      capability.operation = std::move(*columns[2]);
      capability.input_format = std::move(*columns[3]);
      capability.output_format = std::move(*columns[4]);
      capability.engine = std::move(*columns[5]);
      capability.licence = std::move(*columns[6]);
      capability.confidence = read_stored_confidence(*columns[7]);
      capability.elevation = read_stored_elevation(*columns[8]);
      capability.availability = read_stored_availability(*columns[9]);
      capability.description = std::move(*columns[10]);
      list.push_back(std::move(capability));
    }
    return list;
  });
}

}  // namespace corvane::capabilities
