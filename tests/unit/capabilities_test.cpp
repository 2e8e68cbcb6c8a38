// The capability registry: the catalogue and its probes, the stored forms with their
// fall-backs, the table `capabilities`, and the JSON records of capabilities and adapters.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "core/capabilities/capabilities.h"
#include "core/db/db.h"
#include "core/db/sqlite_statement.h"
#include "core/records/core_records.h"

namespace {

namespace caps = corvane::capabilities;
using caps::Capability;
using caps::CapabilityAvailability;
using caps::Confidence;
using caps::Elevation;
using corvane::db::Database;
using corvane::db::Statement;

// ---------------------------------------------------------------------------------------
// The catalogue.

struct Expected {
  const char* id;
  const char* module;
  const char* operation;
  const char* input;
  const char* output;
  const char* engine;
  const char* engine_found;  // nullptr: no probe
  const char* licence;
  Elevation elevation;
  const char* description;
};

// The position of a row matters, because the tests compare kExpected[i] with the i-th record
// returned. The four rows with an engine_found text are CAP-DOC-03, CAP-DOC-04, CAP-DOC-05 and
// CAP-MED-03. Confidence has no column here: the first test fills in ProductionGrade for the whole
// list. The bytes E2 80 94 are the UTF-8 form of an em dash, and the space behind them also ends
// the last hex escape, which would otherwise run on through any hex digits that followed.
const Expected kExpected[] = {
    {"CAP-REC-01", "Module A \xE2\x80\x94 Recovery", "Physical Disk Enumeration", "Linux Block Devices",
     "DeviceDescriptor[]", "sysfs + lsblk", nullptr, "Native OS", Elevation::ElevatedUac,
     "Enumerate connected physical drives with media type, bus type, and capacity."},
    {"CAP-REC-02", "Module A \xE2\x80\x94 Recovery", "Volume & Partition Discovery", "Storage Volumes",
     "VolumeDescriptor[]", "mountinfo + statvfs", nullptr, "Native OS", Elevation::StandardUser,
     "Discover formatted filesystem volumes (ext4, XFS, Btrfs, FAT32, exFAT) and LUKS status."},
    {"CAP-REC-03", "Module A \xE2\x80\x94 Recovery", "Read-Only Raw Disk Acquisition", "\\\\.\\PhysicalDriveN",
     "Raw DD Image (.raw) + SHA-256", "qrv-core acquisition (in-process, native C++ engine)", nullptr, "Proprietary",
     Elevation::ElevatedUac,
     "Acquire bitstream forensic disk images with SHA-256 checkpoints. Source preservation enforced."},
    {"CAP-REC-04", "Module A \xE2\x80\x94 Recovery", "Signature-Based File Carving", "Raw Image / Volume",
     "Recovered Files", "qrv-carve (native C++ engine)", nullptr, "Apache-2.0", Elevation::StandardUser,
     "Carve deleted files (JPEG, PNG, PDF, ZIP, SQLite) based on magic byte headers and footers."},
    {"CAP-DOC-01", "Module B \xE2\x80\x94 Documents", "PDF Split, Merge & Rotate", "PDF (application/pdf)",
     "PDF (application/pdf)", "qpdf (native C++ engine)", nullptr, "MIT", Elevation::StandardUser,
     "Extract pages, reorder, rotate, and merge PDF documents natively without external runtimes."},
    {"CAP-DOC-03", "Module B \xE2\x80\x94 Documents", "Optical Character Recognition (OCR)", "Scanned PDF / Images",
     "Searchable PDF (HOCR)", "Tesseract OCR Engine", "Tesseract OCR CLI (found; not used by this build)",
     "Apache-2.0", Elevation::StandardUser,
     "Text recognition in scanned documents and images is not part of this build: no OCR engine runs, and the "
     "Tesseract OCR program is only looked for."},
    {"CAP-DOC-04", "Module B \xE2\x80\x94 Documents", "Office Document Conversion", "DOCX, XLSX, PPTX, ODT",
     "PDF, HTML, TXT, DOCX", "qrv-core Native Engine (LibreOffice optional)", "Headless LibreOffice & Native Engine",
     "MIT / Apache-2.0 / MPL-2.0", Elevation::StandardUser,
     "High-fidelity native conversion of Microsoft Office and OpenDocument files without external runtimes "
     "(LibreOffice supported as accelerator)."},
    {"CAP-DOC-05", "Module B \xE2\x80\x94 Documents", "Markdown & EPUB Conversion", "MD, HTML, EPUB",
     "DOCX, PDF, HTML, TXT", "qrv-core Native Engine", "qrv-core Native Engine (Pandoc found; not used by this build)",
     "MIT / Apache-2.0 / GPL-2.0", Elevation::StandardUser,
     "Universal native document conversion between Markdown, HTML, and Word formats by the built-in engine; "
     "Pandoc is only looked for."},
    {"CAP-MED-01", "Module C \xE2\x80\x94 Media", "Image Optimization & Transcoding", "JPG, PNG, WebP, TIFF, GIF, BMP",
     "Optimized WebP, PNG, JPEG", "libjpeg-turbo + libspng + libwebp + libtiff (native C++ engine)", nullptr, "MIT / Apache-2.0", Elevation::StandardUser,
     "High-performance native image compression, resizing, and modern format transcoding."},
    {"CAP-MED-03", "Module C \xE2\x80\x94 Media", "Audio / Video Transcoding", "MP4, MKV, AVI, MOV, MP3, FLAC",
     "MP4 (H.264/AAC), WebM, MP3", "qrv-core Media Engine (FFmpeg optional)", "FFmpeg CLI (Discovered)",
     "MIT / LGPL-2.1+", Elevation::StandardUser,
     "Robust media remuxing, audio extraction, and transcoding with codec verification."},
    {"CAP-ARC-01", "Module D \xE2\x80\x94 Archives", "ZIP Creation & Safe Extraction", "ZIP Archive / Folder",
     "Folder / ZIP Archive", "libzip (native C++ engine)", nullptr, "MIT", Elevation::StandardUser,
     "Create and safely decompress ZIP archives with zip-bomb and path-traversal protection."},
    {"CAP-CRY-01", "Module E \xE2\x80\x94 Vaults", "Encrypted Vault Container", "Files + Passphrase",
     "Encrypted Container (.qrvv)", "libsodium + libargon2 + OpenSSL", nullptr, "MIT / Apache-2.0",
     Elevation::StandardUser,
     "AES-256-GCM / XChaCha20-Poly1305 authenticated encryption with Argon2id password derivation."},
    {"CAP-PRD-01", "Module H \xE2\x80\x94 Productivity", "Cryptographic Duplicate Finder", "Directory Tree",
     "Duplicate Sets", "qrv-core (Size -> Prefix -> BLAKE3)", nullptr, "MIT", Elevation::StandardUser,
     "Multi-stage duplicate file detection with zero chance of false positives."},
    {"CAP-PRD-02", "Module H \xE2\x80\x94 Productivity", "Streaming File Hasher", "Any File",
     "BLAKE3, SHA-256, SHA-512 Checksums", "BLAKE3 + OpenSSL SHA-2 (native C++ engine)", nullptr, "MIT / Apache-2.0",
     Elevation::StandardUser,
     "BLAKE3, SHA-256 and SHA-512 of a file in one streaming read, with SHA-512 on a second thread for files "
     "of 4 MiB and more; the speed is what this machine's processor and storage allow."},
};

// A probe that answers from a fixed set and records every call.
struct RecordingProbe {
  std::vector<std::string> found;
  // Grows with each question and is not cleared, so a test that checks the order needs a new
  // RecordingProbe for each list it builds.
  std::vector<std::string> calls;
  caps::ToolProbe probe() {
    // The lambda holds a pointer to this object, so the RecordingProbe must stay alive and in
    // place for as long as the returned probe may be called.
    return [this](std::string_view name) {
      calls.emplace_back(name);
      return std::find(found.begin(), found.end(), name) != found.end();
    };
  }
};

// Follows neither the catalogue order nor the alphabet: ffmpeg is asked first although CAP-MED-03
// comes after the document records. Comparing whole vectors also catches a name asked twice or
// left out.
const std::vector<std::string> kProbeOrder = {"ffmpeg", "soffice", "pandoc", "tesseract"};

// What a record says it can do here: audio and video need FFmpeg, text recognition is not
// built at all (whatever is installed), the rest is built in.
CapabilityAvailability expected_availability(std::string_view id, bool ffmpeg_found) {
  if (id == "CAP-MED-03" && !ffmpeg_found) {
    return caps::RequiresAdapter{"ffmpeg",
                                 "Install FFmpeg (Debian package ffmpeg) and re-scan: audio and video work runs through it."};
  }
  // Ignores what was found: a detected tesseract changes the engine text of this record but not
  // its availability.
  if (id == "CAP-DOC-03") {
    return caps::UnsupportedOnPlatform{
        "Not part of this build: no OCR engine runs here; the Tesseract program is only looked for."};
  }
  return caps::Available{};
}

TEST(CatalogueTest, FourteenRecordsInBuildOrderWithNothingFound) {
  RecordingProbe probe;
  const auto list = caps::build_capability_list(probe.probe());
  EXPECT_EQ(probe.calls, kProbeOrder);
  ASSERT_EQ(list.size(), std::size(kExpected));
  for (std::size_t i = 0; i < list.size(); i++) {
    const auto& e = kExpected[i];
    // Aggregate initialisation goes by position, with confidence between licence and elevation.
    // Most neighbours are plain texts, so two swapped ones would still compile and would show up
    // in the comparison below, not earlier.
    const Capability expected{e.id,     e.module,  e.operation,           e.input,     e.output,
                              e.engine, e.licence, Confidence::ProductionGrade, e.elevation,
                              expected_availability(e.id, false), e.description};
    EXPECT_EQ(list[i], expected) << e.id;
  }
  // The value is \\.\PhysicalDriveN: four characters of prefix and fourteen of name make 18. A
  // catalogue text with its backslashes escaped once too often or too seldom would have another
  // length.
  EXPECT_EQ(list[2].input_format.size(), 18u);
}

// The expected list is not written out again but derived from a run in which nothing is found, so
// a difference outside the engine and availability fields fails the test. Each program is tried
// alone and then all four together, which shows that one find does not disturb another.
TEST(CatalogueTest, EachFoundProgramChangesTheEngineOfItsOneRecord) {
  const std::vector<std::vector<std::string>> found_sets = {
      {"ffmpeg"}, {"soffice"}, {"pandoc"}, {"tesseract"}, {"ffmpeg", "soffice", "pandoc", "tesseract"}};
  // For these four ids engine_found is non-null in kExpected. The assignment of the engine text
  // below relies on that, as a std::string cannot be built from nullptr.
  const std::pair<const char*, const char*> accelerated[] = {
      {"ffmpeg", "CAP-MED-03"}, {"soffice", "CAP-DOC-04"}, {"pandoc", "CAP-DOC-05"}, {"tesseract", "CAP-DOC-03"}};
  const auto baseline = caps::build_capability_list([](std::string_view) { return false; });
  for (const auto& found : found_sets) {
    RecordingProbe probe{found, {}};
    const auto list = caps::build_capability_list(probe.probe());
    // All four probes run every time, also after an earlier yes.
    EXPECT_EQ(probe.calls, kProbeOrder);
    ASSERT_EQ(list.size(), baseline.size());
    for (std::size_t i = 0; i < list.size(); i++) {
      const auto& e = kExpected[i];
      bool changed = false;
      for (const auto& [tool, id] : accelerated) {
        if (list[i].capability_id == id && std::find(found.begin(), found.end(), tool) != found.end()) changed = true;
      }
      Capability expected = baseline[i];
      if (changed) expected.engine = e.engine_found;
      // Worked out afresh from ffmpeg alone: with {"ffmpeg"} CAP-MED-03 turns from RequiresAdapter
      // to Available, with {"pandoc"} it keeps the baseline value.
      expected.availability =
          expected_availability(e.id, std::find(found.begin(), found.end(), "ffmpeg") != found.end());
      EXPECT_EQ(list[i], expected) << e.id << " with " << found.size() << " found";
    }
  }
}

TEST(CatalogueTest, OtherNamesAreNeverProbed) {
  // The fake would say yes to these near misses. If the catalogue asked for one of them and acted
  // on the answer, the list would differ from the one built with nothing found.
  RecordingProbe probe{{"libreoffice", "ffprobe", "FFMPEG"}, {}};
  const auto list = caps::build_capability_list(probe.probe());
  EXPECT_EQ(list, caps::build_capability_list([](std::string_view) { return false; }));
}

// ---------------------------------------------------------------------------------------
// Stored forms.

TEST(StoredFormsTest, EnumerationTextsAndTheirLenientReading) {
  // These texts are what the confidence and elevation columns hold, as StoredColumnsAndReplacement
  // checks, so changing one would make rows already stored fall back when they are read.
  EXPECT_EQ(caps::confidence_text(Confidence::ProductionGrade), "production_grade");
  EXPECT_EQ(caps::confidence_text(Confidence::Beta), "beta");
  EXPECT_EQ(caps::confidence_text(Confidence::Experimental), "experimental");
  EXPECT_EQ(caps::confidence_text(Confidence::HardwareDependent), "hardware_dependent");
  EXPECT_EQ(caps::elevation_text(Elevation::StandardUser), "standard_user");
  EXPECT_EQ(caps::elevation_text(Elevation::ElevatedUac), "elevated_uac");

  const std::pair<const char*, Confidence> confidence_cases[] = {
      {"production_grade", Confidence::ProductionGrade},
      {"beta", Confidence::Beta},
      {"experimental", Confidence::Experimental},
      {"hardware_dependent", Confidence::HardwareDependent},
      {"\\u0065xperimental", Confidence::Experimental},  // JSON escapes are decoded first
      {"Beta", Confidence::Beta},
      {"PRODUCTION_GRADE", Confidence::Beta},
      {"", Confidence::Beta},
      {"unknown", Confidence::Beta},
      {"experimental\"", Confidence::Beta},
      {"\"experimental\"", Confidence::Beta},
      {"experimental ", Confidence::Beta},
      {"\\x", Confidence::Beta},
  };
  for (const auto& [text, expected] : confidence_cases) EXPECT_EQ(caps::read_stored_confidence(text), expected) << text;

  // The fallback here is StandardUser, also for a known name in the wrong case, so ELEVATED_UAC
  // loses its elevated mark.
  const std::pair<const char*, Elevation> elevation_cases[] = {
      {"standard_user", Elevation::StandardUser}, {"elevated_uac", Elevation::ElevatedUac},
      {"ELEVATED_UAC", Elevation::StandardUser},  {"", Elevation::StandardUser},
      {"admin", Elevation::StandardUser},
  };
  for (const auto& [text, expected] : elevation_cases) EXPECT_EQ(caps::read_stored_elevation(text), expected) << text;
}

TEST(StoredFormsTest, AvailabilityJson) {
  const std::pair<CapabilityAvailability, const char*> cases[] = {
      {caps::Available{}, R"({"status":"available"})"},
      {caps::RequiresAdapter{"FFmpeg", "Install ffmpeg"},
       R"({"status":"requires_adapter","details":{"adapter_name":"FFmpeg","hint":"Install ffmpeg"}})"},
      {caps::UnsupportedOnPlatform{"Unknown"}, R"({"status":"unsupported_on_platform","details":"Unknown"})"},
      {caps::UnsupportedOnPlatform{"a\"b\\c\n\x01"},
       R"({"status":"unsupported_on_platform","details":"a\"b\\c\n\u0001"})"},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(corvane::records::json_text(value), expected);
    // Reading the expected text rather than the produced one keeps this check independent of the
    // writer: a mistake made the same way in both directions would still show.
    EXPECT_EQ(caps::read_stored_availability(expected), value) << expected;
  }
}

TEST(StoredFormsTest, AvailabilityReadingAndItsFallback) {
  const CapabilityAvailability unknown = caps::UnsupportedOnPlatform{"Unknown"};
  const CapabilityAvailability available = caps::Available{};
  const CapabilityAvailability adapter = caps::RequiresAdapter{"a", "h"};
  // The object form takes its two keys in either order, skips other keys together with what they
  // hold, and lets whitespace surround the text. The array form must have exactly status and
  // details, so ["available"] and a third element both fall back. A repeated status, details,
  // adapter_name or hint spoils the whole value, even when both copies agree, whereas repeats
  // inside a skipped value do no harm. Available accepts missing or null details but not an
  // object.
  const std::pair<const char*, CapabilityAvailability> cases[] = {
      {R"({"status":"available"})", available},
      {R"({"status":"available","details":null})", available},
      {R"({"details":null,"status":"available"})", available},
      {" \n{\"status\" : \"available\"}\t ", available},
      {R"({"status":"available","extra":{"status":1,"status":2}})", available},  // repeats inside skipped values
      {R"({"status":"available","details":{}})", unknown},
      {R"({"details":{"hint":"h","adapter_name":"a"},"status":"requires_adapter"})", adapter},
      {R"({"x":1,"status":"requires_adapter","details":{"adapter_name":"a","y":[1],"hint":"h"},"z":null})", adapter},
      {R"({"status":"requires_adapter","details":{"adapter_name":"a"}})", unknown},
      {R"({"status":"requires_adapter","details":["a","h"]})", unknown},
      {R"({"status":"requires_adapter","details":null})", unknown},
      {R"({"status":"requires_adapter"})", unknown},
      {R"({"status":"requires_adapter","details":{"adapter_name":"a","hint":5}})", unknown},
      {R"({"status":"unsupported_on_platform","details":"No raw devices"})",
       caps::UnsupportedOnPlatform{"No raw devices"}},
      {R"({"status":"unsupported_on_platform","details":5})", unknown},
      {R"({"status":"unsupported_on_platform"})", unknown},
      {R"(["unsupported_on_platform","r"])", caps::UnsupportedOnPlatform{"r"}},
      {R"(["available",null])", available},
      {R"(["requires_adapter",{"adapter_name":"a","hint":"h"}])", adapter},
      {R"(["requires_adapter",{"adapter_name":"a","hint":"h","hint":"h"}])", unknown},
      {R"(["available"])", unknown},
      {R"(["available",null,1])", unknown},
      {R"([])", unknown},
      {R"({"status":"nope"})", unknown},
      {R"({"status":"Available"})", unknown},
      {R"({"status":null})", unknown},
      {R"({"details":null})", unknown},
      {R"({})", unknown},
      {"", unknown},
      {"available", unknown},
      {R"("available")", unknown},
      {"null", unknown},
      {R"({"status":"available"} x)", unknown},
      {R"({"status":"available"}{})", unknown},
      {R"({"status":"available")", unknown},
      {R"({"status":"available","status":"available"})", unknown},
      {R"({"status":"unsupported_on_platform","details":"a","details":"b"})", unknown},
      {R"({"status":"requires_adapter","details":{"adapter_name":"a","hint":"h","hint":"h"}})", unknown},
      {R"({"status":"requires_adapter","details":{"adapter_name":"a","adapter_name":"b","hint":"h"}})", unknown},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(caps::read_stored_availability(text), expected) << text;
}

// ---------------------------------------------------------------------------------------
// The table.

Database memory_db() {
  // A new in-memory database for each call, so tests share no rows. The capabilities table is
  // already there after opening: no test creates it.
  auto db = corvane::db::open_in_memory();
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and does not
  // compile in a function that returns one.
  EXPECT_TRUE(db) << db.error().message();
  return std::move(*db);
}

void exec(const Database& db, const std::string& sql) {
  db.with_connection([&](sqlite3* connection) {
    // SQLite allocates this text on failure and the caller must release it with sqlite3_free,
    // which accepts the nullptr left by a successful call.
    char* message = nullptr;
    const int rc = sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, &message);
    EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "") << " in " << sql;
    sqlite3_free(message);
  });
}

std::vector<std::vector<std::string>> rows(const Database& db, const std::string& sql) {
  return db.with_connection([&](sqlite3* connection) {
    std::vector<std::vector<std::string>> out;
    Statement statement;
    EXPECT_EQ(statement.prepare(connection, sql), SQLITE_OK) << sqlite3_errmsg(connection);
    while (statement.step() == SQLITE_ROW) {
      std::vector<std::string> row;
      // Numbers come back as text as well, so a COUNT(*) is compared with "4". A column that
      // yields no text shows as <null>, which keeps it apart from an empty string.
      for (int c = 0; c < sqlite3_column_count(statement.get()); c++) row.push_back(statement.column_text(c).value_or("<null>"));
      out.push_back(std::move(row));
    }
    return out;
  });
}

std::vector<Capability> catalogue() {
  // With nothing found, CAP-MED-03 needs an adapter and CAP-DOC-03 is unsupported, so saving this
  // list stores all three availability forms.
  return caps::build_capability_list([](std::string_view) { return false; });
}

TEST(CapabilityStoreTest, AnEmptyTableListsAsAnEmptyList) {
  const auto db = memory_db();
  const auto listed = caps::list_capabilities(db);
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_TRUE(listed->empty());
}

TEST(CapabilityStoreTest, SavedRecordsReadBackEqualInIdentifierOrder) {
  const auto db = memory_db();
  auto list = catalogue();
  // Adds values the catalogue lacks: HardwareDependent, and a hint with quotes that must survive
  // being embedded in the JSON column.
  list.push_back({"CAP-XTR-01", "m", "o", "i", "o", "e", "l", Confidence::HardwareDependent, Elevation::ElevatedUac,
                  caps::RequiresAdapter{"tool", "install \"it\""}, "d"});
  list.push_back({"CAP-XTR-02", "", "", "", "", "", "", Confidence::Experimental, Elevation::StandardUser,
                  caps::UnsupportedOnPlatform{"no"}, ""});
  // Saved backwards, so neither insertion order nor catalogue order can pass for identifier order.
  for (auto it = list.rbegin(); it != list.rend(); ++it) ASSERT_TRUE(caps::save_capability(db, *it));
  const auto listed = caps::list_capabilities(db);
  ASSERT_TRUE(listed) << listed.error().message();
  auto sorted = list;
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.capability_id < b.capability_id; });
  EXPECT_EQ(*listed, sorted);
  std::vector<std::string> ids;
  for (const auto& c : *listed) ids.push_back(c.capability_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"CAP-ARC-01", "CAP-CRY-01", "CAP-DOC-01", "CAP-DOC-03", "CAP-DOC-04",
                                           "CAP-DOC-05", "CAP-MED-01", "CAP-MED-03", "CAP-PRD-01", "CAP-PRD-02",
                                           "CAP-REC-01", "CAP-REC-02", "CAP-REC-03", "CAP-REC-04", "CAP-XTR-01",
                                           "CAP-XTR-02"}));
}

TEST(CapabilityStoreTest, StoredColumnsAndReplacement) {
  const auto db = memory_db();
  const auto list = catalogue();
  ASSERT_TRUE(caps::save_capability(db, list[0]));
  // Puts the check time far back. Without this, two saves close together could leave equal times,
  // and nothing would show that the second save writes a new one.
  exec(db, "UPDATE capabilities SET last_checked_at = '2000-01-01T00:00:00+00:00'");
  auto changed = list[0];
  changed.engine = "second engine";
  ASSERT_TRUE(caps::save_capability(db, changed));
  // The columns are read straight from the table, past the reader and its fallbacks, so the stored
  // text itself is checked. Index 5 is last_checked_at.
  const auto stored = rows(db, "SELECT capability_id, engine, confidence, elevation, availability_json, "
                               "last_checked_at FROM capabilities");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0][0], "CAP-REC-01");
  EXPECT_EQ(stored[0][1], "second engine");
  EXPECT_EQ(stored[0][2], "production_grade");
  EXPECT_EQ(stored[0][3], "elevated_uac");
  EXPECT_EQ(stored[0][4], R"({"status":"available"})");
  // A string comparison is enough, since year-first timestamps of this shape with the same offset
  // sort as text in time order.
  EXPECT_GT(stored[0][5], "2000-01-01T00:00:00+00:00");
  // The seconds may have no fraction or one of 3, 6 or 9 digits, and the offset must be written
  // +00:00; a trailing Z does not match.
  EXPECT_TRUE(std::regex_match(stored[0][5],
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
      << stored[0][5];
}

TEST(CapabilityStoreTest, UnreadableStoredValuesTakeTheirFallbacks) {
  struct Case {
    const char* confidence;
    const char* elevation;
    const char* availability;
    Confidence read_confidence;
    Elevation read_elevation;
    CapabilityAvailability read_availability;
  };
  const CapabilityAvailability unknown = caps::UnsupportedOnPlatform{"Unknown"};
  // Each column falls back on its own: in the third case confidence and availability are
  // unreadable, yet elevated_uac is still honoured. The last case is valid throughout and shows
  // that a row put in this way is otherwise read in full.
  const Case cases[] = {
      {"Beta", "ELEVATED_UAC", "", Confidence::Beta, Elevation::StandardUser, unknown},
      {"", "root", "available", Confidence::Beta, Elevation::StandardUser, unknown},
      {"PRODUCTION_GRADE", "elevated_uac", R"({"status":"gone"})", Confidence::Beta, Elevation::ElevatedUac, unknown},
      {"hardware_dependent", "standard_user",
       R"({"status":"requires_adapter","details":{"adapter_name":"Tesseract","hint":"apt install tesseract-ocr"}})",
       Confidence::HardwareDependent, Elevation::StandardUser,
       caps::RequiresAdapter{"Tesseract", "apt install tesseract-ocr"}},
  };
  for (const auto& c : cases) {
    const auto db = memory_db();
    db.with_connection([&](sqlite3* connection) {
      Statement statement;
      // Bypasses save_capability, which takes enumeration values and so cannot write texts like
      // these. No columns are named, so the twelve values must follow the table's order; ?1 to ?3
      // are confidence, elevation and availability_json. The last value is not a time at all,
      // which shows that last_checked_at does not decide whether a row is read.
      ASSERT_EQ(statement.prepare(connection, "INSERT INTO capabilities VALUES ('CAP-T-01', 'm', 'o', 'i', 'out', "
                                              "'e', 'l', ?1, ?2, ?3, 'd', 'not a time')"),
                SQLITE_OK);
      statement.bind_text(1, c.confidence);
      statement.bind_text(2, c.elevation);
      statement.bind_text(3, c.availability);
      ASSERT_EQ(statement.step(), SQLITE_DONE);
    });
    const auto listed = caps::list_capabilities(db);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0], (Capability{"CAP-T-01", "m", "o", "i", "out", "e", "l", c.read_confidence,
                                        c.read_elevation, c.read_availability, "d"}))
        << c.confidence << " / " << c.elevation << " / " << c.availability;
  }
}

TEST(CapabilityStoreTest, RowsWithAColumnThatIsNotTextAreLeftOut) {
  const auto db = memory_db();
  ASSERT_TRUE(caps::save_capability(db, catalogue()[0]));
  const char* columns = "(capability_id, module, operation, input_format, output_format, engine, licence, "
                        "confidence, elevation, availability_json, description, last_checked_at)";
  const std::string ok = "'m', 'o', 'i', 'o', 'e', 'l', 'beta', 'standard_user', '{\"status\":\"available\"}'";
  exec(db, std::string("INSERT INTO capabilities ") + columns + " VALUES (NULL, " + ok + ", 'd', 't')");
  // X'00' is a blob literal. The value keeps its blob type in the description column, and the
  // reader drops the row instead of converting it.
  exec(db, std::string("INSERT INTO capabilities ") + columns + " VALUES ('CAP-BLB-01', " + ok + ", X'00', 't')");
  // The cast gives a value of type text whose one byte, 0xFF, cannot occur in UTF-8. Its type
  // alone would let it pass, so the content has to be looked at too.
  exec(db, std::string("INSERT INTO capabilities ") + columns + " VALUES ('CAP-UTF-01', " + ok +
               ", CAST(X'FF' AS TEXT), 't')");
  // Proves that all three inserts took effect, so the single record listed below is the reader's
  // choice and not the result of a refused insert.
  EXPECT_EQ(rows(db, "SELECT COUNT(*) FROM capabilities")[0][0], "4");
  const auto listed = caps::list_capabilities(db);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].capability_id, "CAP-REC-01");
}

TEST(CapabilityStoreTest, FailuresCarryTheirContext) {
  const auto db = memory_db();
  ASSERT_TRUE(caps::save_capability(db, catalogue()[0]));
  // A store that the database refuses keeps the earlier row.
  exec(db, "CREATE TRIGGER refuse BEFORE INSERT ON capabilities BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto changed = catalogue()[0];
  changed.engine = "new";
  const auto refused = caps::save_capability(db, changed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Database error: Failed to save capability: refused");
  // The old engine is still there. A save that deleted the row in a separate statement before
  // inserting would fail this check.
  EXPECT_EQ(rows(db, "SELECT engine FROM capabilities")[0][0], "sysfs + lsblk");

  // Dropping a table also drops its triggers, so from here on the error is about the missing table
  // and no longer the refusal.
  exec(db, "DROP TABLE capabilities");
  const auto saved = caps::save_capability(db, changed);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "Database error: Failed to save capability: no such table: capabilities");
  const auto listed = caps::list_capabilities(db);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().message(), "Database error: Failed to prepare query: no such table: capabilities");
}

// ---------------------------------------------------------------------------------------
// JSON records.

TEST(CapabilityRecordsTest, CapabilityJson) {
  const auto list = catalogue();
  // Fixes the key order as well as the values. The 18-character input format appears here with
  // each backslash doubled for JSON and doubled again for C++, while the em dash stays as raw
  // UTF-8 bytes and is not turned into an escape.
  EXPECT_EQ(corvane::records::json_text(list[2]),
            "{\"capability_id\":\"CAP-REC-03\",\"module\":\"Module A \xE2\x80\x94 Recovery\","
            "\"operation\":\"Read-Only Raw Disk Acquisition\",\"input_format\":\"\\\\\\\\.\\\\PhysicalDriveN\","
            "\"output_format\":\"Raw DD Image (.raw) + SHA-256\",\"engine\":\"qrv-core acquisition (in-process, "
            "native C++ engine)\","
            "\"licence\":\"Proprietary\",\"confidence\":\"production_grade\",\"elevation\":\"elevated_uac\","
            "\"availability\":{\"status\":\"available\"},\"description\":\"Acquire bitstream forensic disk images "
            "with SHA-256 checkpoints. Source preservation enforced.\"}");
  const Capability odd{"id", "m", "o", "i", "out", "e", "l", Confidence::Experimental, Elevation::StandardUser,
                       caps::RequiresAdapter{"a", "h"}, "d"};
  // Covers empty texts: their keys stay, with "" as the value, neither left out nor null.
  const Capability odd2{"id2", "", "", "", "", "", "", Confidence::HardwareDependent, Elevation::StandardUser,
                        caps::UnsupportedOnPlatform{"why"}, ""};
  const std::vector<Capability> two = {odd, odd2};
  EXPECT_EQ(corvane::records::json_text(two),
            R"([{"capability_id":"id","module":"m","operation":"o","input_format":"i","output_format":"out",)"
            R"("engine":"e","licence":"l","confidence":"experimental","elevation":"standard_user",)"
            R"("availability":{"status":"requires_adapter","details":{"adapter_name":"a","hint":"h"}},)"
            R"("description":"d"},{"capability_id":"id2","module":"","operation":"","input_format":"",)"
            R"("output_format":"","engine":"","licence":"","confidence":"hardware_dependent",)"
            R"("elevation":"standard_user","availability":{"status":"unsupported_on_platform","details":"why"},)"
            R"("description":""}])");
  EXPECT_EQ(corvane::records::json_text(std::vector<Capability>{}), "[]");
}

TEST(CapabilityRecordsTest, AdapterStatusJson) {
  namespace discovery = corvane::discovery;
  using corvane::records::json_text;
  using discovery::FfmpegAdapterStatus;
  using discovery::OfficeAdapterStatus;
  EXPECT_EQ(json_text(OfficeAdapterStatus{}),
            R"({"libreoffice_available":false,"libreoffice_path":null,"pandoc_available":false,"pandoc_path":null})");
  EXPECT_EQ(json_text(OfficeAdapterStatus{true, "/usr/bin/soffice", true, "C:\\P\\pandoc.exe"}),
            R"({"libreoffice_available":true,"libreoffice_path":"/usr/bin/soffice","pandoc_available":true,)"
            R"("pandoc_path":"C:\\P\\pandoc.exe"})");
  EXPECT_EQ(json_text(FfmpegAdapterStatus{}),
            R"({"ffmpeg_available":false,"ffmpeg_path":null,"ffprobe_available":false,"ffprobe_path":null,)"
            R"("version":null})");
  // FFmpeg is found while ffprobe and the version are missing: the fields are written
  // independently of one another, and the quotes in the path are escaped.
  EXPECT_EQ(json_text(FfmpegAdapterStatus{true, "/opt/a \"b\"/ffmpeg", false, std::nullopt, std::nullopt}),
            R"({"ffmpeg_available":true,"ffmpeg_path":"/opt/a \"b\"/ffmpeg","ffprobe_available":false,)"
            R"("ffprobe_path":null,"version":null})");
  // An empty version stays "" and is not merged with null, which is written for a version that is
  // not set.
  EXPECT_EQ(json_text(FfmpegAdapterStatus{true, "/f", true, "/p", ""}),
            R"({"ffmpeg_available":true,"ffmpeg_path":"/f","ffprobe_available":true,"ffprobe_path":"/p","version":""})");
}

}  // namespace
