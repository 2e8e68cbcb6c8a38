// The ZIP writer of the package writers (DOCX, PPTX, XLSX, EPUB, ODT, ODS, ODP): entries are
// added in the order they must appear, each stored or deflated at libzip's default level and
// stamped with the time the package was started (UTC), and the archive goes into an
// AtomicOutput beside the target that takes the target's name only once the archive is
// complete. A package that fails part-way, or is dropped before finish(), leaves the target as
// it was and nothing else behind.
//
// libzip compresses and writes every entry only inside zip_close, so the bytes of an entry
// cannot fail when added: a failed write of the package shows up in finish().
//
// Thread contract: an object belongs to one thread; separate objects are independent.
#pragma once

#include <expected>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"

namespace corvane::documents {

enum class EntryMethod { Stored, Deflated };

// Why finish() failed: a system call on the output (its text, "No space left on device (os
// error 28)") or libzip itself (its text).
struct PackageFailure {
  enum class Kind { Write, Zip } kind = Kind::Zip;
  std::string text;
};

class PackageWriter {
 public:
  // The writer for `path`; the error is the system's text. A link at the path is resolved, so
  // the file it names is the one replaced.
  static std::expected<PackageWriter, std::string> create(const std::string& path);

  PackageWriter(PackageWriter&&) noexcept;
  PackageWriter& operator=(PackageWriter&&) = delete;
  PackageWriter(const PackageWriter&) = delete;
  PackageWriter& operator=(const PackageWriter&) = delete;
  ~PackageWriter();

  // Appends an entry holding `content`; the error is libzip's text (a name already added).
  std::expected<void, std::string> add(std::string_view name, std::string content,
                                       EntryMethod method = EntryMethod::Deflated);
  // Writes the archive and places it at the path. Only one call; the writer is spent after it.
  std::expected<void, PackageFailure> finish();

 private:
  struct State;
  explicit PackageWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// One entry of a package written in one go.
struct PackageEntry {
  std::string name;
  std::string content;
  EntryMethod method = EntryMethod::Deflated;
};

// The package writers' common flow, with their error texts (all CoreError::Io): the output
// cannot be created: `create_failed` + the system's text; an entry cannot be added: libzip's
// text alone; the package cannot be written: the system's text alone; libzip cannot finish
// the archive: `finish_failed` + libzip's text (an empty prefix gives the text alone).
CoreResult<void> write_package(const std::string& path, std::string_view create_failed,
                               std::string_view finish_failed, std::vector<PackageEntry> entries);

// A fixed part of an Office Open XML package: the XML declaration (standalone) and a line feed,
// the root's start tag and a line feed, each child on its own line after two blanks, and the
// root's end tag with no line feed after it.
std::string open_xml_fixed_part(std::string_view root_start, std::initializer_list<std::string_view> children,
                                std::string_view root_end);

inline constexpr std::string_view kOpenXmlDeclaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
inline constexpr std::string_view kContentTypesRoot =
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)";
inline constexpr std::string_view kRelationshipsRoot =
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
inline constexpr std::string_view kOfficeRelationshipsNamespace =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

}  // namespace corvane::documents
