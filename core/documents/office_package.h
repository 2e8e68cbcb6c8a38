// What the document readers share (private to the documents module): the package reader over
// libzip that holds every entry to the decompression caps, the source-file read they all use,
// and the reader variants the generic reader calls so that no reader hands a file back to it.
//
// A Package is opened over a regular file (opened without blocking, so a FIFO or device never
// hangs the reader). Each entry it reads counts against the package's budget: an entry may
// decompress to at most `PackageLimits::part_bytes`, and all the entries read from one package
// together to at most `PackageLimits::total_bytes`. The declared size of an entry is judged
// before anything is inflated, and the bytes are counted again while they are read, since the
// declared size is whatever the file says it is.
//
// Thread contract: a Package belongs to one thread at a time; the functions keep no state.
#pragma once

#include <pugixml.hpp>
#include <zip.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/documents/office.h"
#include "core/error/error.h"

namespace corvane::documents::package {

struct PackageLimits {
  std::uint64_t part_bytes = kMaxPackagePartBytes;
  std::uint64_t total_bytes = kMaxPackageTotalBytes;
};

struct OpenError {
  // Unopenable: the file could not be opened at all (missing, no rights, a folder, a FIFO);
  // NotZip: it was opened but libzip found no readable container in it.
  enum class Kind { Unopenable, NotZip } kind = Kind::Unopenable;
  std::string cause;  // the system's error text, or libzip's ("Not a zip archive")
};

class Package {
 public:
  static std::expected<Package, OpenError> open(const std::string& path, const PackageLimits& limits = {});

  Package(Package&&) noexcept = default;
  Package& operator=(Package&&) noexcept = default;
  ~Package() = default;

  // Entries in central-directory order.
  std::uint64_t entry_count() const;
  // The stored name of the entry, or nothing for an entry libzip cannot describe.
  std::optional<std::string> entry_name(std::uint64_t index) const;
  // The index of the entry with exactly this name.
  std::optional<std::uint64_t> locate(std::string_view name) const;

  // The entry's name, declared (inflated) size and stored size, as the central directory says.
  struct EntrySizes {
    std::string name;
    std::uint64_t declared = 0;
    std::uint64_t stored = 0;
  };
  std::optional<EntrySizes> entry_sizes(std::uint64_t index) const;

  // Whether libzip can start reading the entry (an encrypted entry or an unknown method cannot).
  bool opens(std::uint64_t index) const;

  // The entry's whole decompressed content as UTF-8 text (a part with a UTF-16 byte-order
  // mark is decoded). Nothing (no error) only when the entry cannot be described at all. An
  // entry that cannot be opened (encrypted, unknown method) or fails to inflate (a damaged or
  // cut-off stream) is CoreError::Document "Damaged document part: {}", a part that is neither
  // UTF-8 nor marked UTF-16 "Document part is not valid text: {}", and over the caps
  // "Document part too large: {}" (the entry's name in each).
  // Inside a ReadBudget the content is cut at the budget instead (see there).
  // With NotText::Keep a part that is not UTF-8 is handed back as its bytes, for a reader that
  // knows another way to decode it (a chapter in a legacy code page).
  enum class NotText { Fail, Keep };
  CoreResult<std::optional<std::string>> read_text(std::uint64_t index, NotText not_text = NotText::Fail);
  // The same for an entry found by name; nothing also when there is no such entry.
  CoreResult<std::optional<std::string>> read_text(std::string_view name);

  // The part read as read_text and parsed as XML; nullptr when there is no such entry. A part
  // that is not well-formed XML is "Damaged document part: {}", except when a ReadBudget cut
  // it: then the tree holds what was parsed before the cut.
  CoreResult<std::unique_ptr<pugi::xml_document>> read_xml(std::string_view name);

  // Whether the last read_text stopped at the ReadBudget.
  bool last_read_cut() const { return last_cut_; }

  // What the entries read so far have counted against the package's budget.
  std::uint64_t bytes_counted() const { return counted_; }

 private:
  struct Closer {
    void operator()(zip_t* archive) const { zip_discard(archive); }
  };
  Package(zip_t* archive, const PackageLimits& limits) : archive_(archive), limits_(limits) {}

  std::unique_ptr<zip_t, Closer> archive_;
  PackageLimits limits_;
  std::uint64_t counted_ = 0;
  bool last_cut_ = false;
};

// Checks every entry's declared size against the caps and its declared compression ratio
// against kMaxPackageRatio, without inflating anything: what a package must pass before it is
// handed to an outside program that has no such caps. Not a package: no error.
CoreResult<void> check_package_sizes(const std::string& path, const PackageLimits& limits = {});

// While one lives, the package reads of this thread stop after `bytes` per part and cut the
// content there (at a character boundary) rather than failing: for a caller that looks only
// at the start of a document. Not nestable.
class ReadBudget {
 public:
  explicit ReadBudget(std::uint64_t bytes);
  ~ReadBudget();
  ReadBudget(const ReadBudget&) = delete;
  ReadBudget& operator=(const ReadBudget&) = delete;
};

// One relationship of an OPC package part.
struct Relationship {
  std::string id;
  std::string type;    // the full type URI
  std::string target;  // resolved to a part name (no leading "/"); empty for an external one
};

// The relationships of `part` ("" for the package itself): its "_rels/{name}.rels" part, in
// stored order; none when there is no such part.
CoreResult<std::vector<Relationship>> relationships(Package& archive, std::string_view part);

// `target` taken relative to the folder of `part` ("a/b.xml" + "../c.xml" gives "c.xml"; a
// target starting with "/" is from the package root); percent escapes decoded.
std::string resolve_part_name(std::string_view part, std::string_view target);

// The first relationship whose type ends with "/" + `type_suffix`, or nothing.
const Relationship* find_relationship(const std::vector<Relationship>& rels, std::string_view type_suffix);

// The local name of an element or attribute name ("w:t" gives "t").
std::string_view local_name(const char* name);

// The error of a part over the cap.
CoreError part_too_large(std::string_view entry_name);

// A source file read whole, or the system's error text for the reader's own message ("stream
// did not contain valid UTF-8" when `require_utf8` and the bytes are not UTF-8).
std::expected<std::string, std::string> read_whole_file(const std::string& path, bool require_utf8);

}  // namespace corvane::documents::package

namespace corvane::documents::detail {

// The readers as the generic reader calls them: where the public reader would hand the file
// to read_generic_document (no ZIP container, or no content.xml), these fail instead, so the
// generic reader goes on with its own tests. The XLSX variant also fails for an archive that
// holds no workbook part, so that an OpenDocument file under a legacy name still reaches the
// OpenDocument reader rather than becoming an empty table.
CoreResult<DocumentModel> read_xlsx_without_fallback(const std::string& path);
CoreResult<DocumentModel> read_odf_without_fallback(const std::string& path);

// Begins a reader's model: its title, and the same text as the first block.
inline void start_model(DocumentModel& model, std::string title) {
  model.title = std::move(title);
  model.blocks.emplace_back(block::Title{model.title});
}

// True when the error is the package cap, which no reader drops.
inline bool is_part_too_large(const CoreError& error) {
  return error.kind() == CoreError::Kind::Document && error.text().starts_with("Document part too large: ");
}

// True when a part of the package was found damaged, which no reader drops either.
inline bool is_damaged(const CoreError& error) {
  return error.kind() == CoreError::Kind::Document &&
         (error.text().starts_with("Damaged document part: ") || error.text().starts_with("Document part is not valid text: "));
}

}  // namespace corvane::documents::detail
