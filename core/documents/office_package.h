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

#include <zip.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

  // Whether libzip can start reading the entry (an encrypted entry or an unknown method cannot).
  bool opens(std::uint64_t index) const;

  // The entry's whole decompressed content as UTF-8 text. Nothing (no error) when the entry
  // cannot be opened, fails to inflate or is not valid UTF-8: each reader decides what an
  // unreadable part means. The error is the cap, CoreError::Document
  // "Document part too large: {}" (the entry's name), which every reader passes on.
  CoreResult<std::optional<std::string>> read_text(std::uint64_t index);
  // The same for an entry found by name; nothing also when there is no such entry.
  CoreResult<std::optional<std::string>> read_text(std::string_view name);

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
};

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

// True when the error is the package cap, which no reader drops.
inline bool is_part_too_large(const CoreError& error) {
  return error.kind() == CoreError::Kind::Document && error.text().starts_with("Document part too large: ");
}

}  // namespace corvane::documents::detail
