// What the PDF jobs share: reading a source whole, parsing it with qpdf, making an output's
// folder, telling whether two paths are one file, and writing a document (or bytes) through
// an AtomicOutput. Private to the documents module.
//
// Thread contract: stateless functions; a Document belongs to one thread at a time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "core/error/error.h"
#include "core/files/files.h"

namespace corvane::documents::pdf_io {

// The device and inode of a file.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// A source read whole into memory; the path is not read again.
struct SourceBytes {
  std::shared_ptr<const std::string> bytes;
  FileIdentity identity;
};

struct SourceError {
  // NotRegular: the path names nothing, a folder, or anything but a regular file (a FIFO, a
  // device); Unreadable: a regular file (or a text holding NUL) that could not be read.
  enum class Kind { NotRegular, Unreadable } kind = Kind::Unreadable;
  std::string cause;  // the system's error text: "No such file or directory (os error 2)"
};

// Opens the path with the regular-file opener (never blocking on a FIFO), reads it to its end
// and closes it.
std::expected<SourceBytes, SourceError> read_source(const std::string& path);

// A parsed document over the bytes it was parsed from (qpdf reads them lazily, so they live
// exactly as long as the document).
struct Document {
  std::shared_ptr<const std::string> bytes;
  std::shared_ptr<QPDF> pdf;  // declared after the bytes: destroyed first
};

// Parses the bytes (warnings are kept quiet; damaged cross-reference tables are recovered; an
// encrypted file is opened with the empty user password). The error is qpdf's reason.
std::expected<Document, std::string> parse(const std::shared_ptr<const std::string>& bytes,
                                           const std::string& description);

// Creates the folder holding `output` (with its missing parents); nothing for a bare name.
// The folders made are removed again unless the caller keeps them (a failed job leaves none).
// Error: CoreError::Io with the system's text alone.
CoreResult<files::MadeFolders> make_output_folder(const std::string& output);
// Creates `folder` itself the same way.
CoreResult<files::MadeFolders> make_folder(const std::string& folder);

// The identity of what `path` names (links followed, as a write through them would), or
// nothing when it cannot be looked at.
std::optional<FileIdentity> identity_of(const std::string& path);

// Writes the document to `target` through a temporary file in its folder that is flushed and
// renamed over the target only when complete. `configure` sets the writer up before writing.
// The error is the cause text: the system's error text, or qpdf's reason.
std::expected<void, std::string> save_document(QPDF& pdf, const std::string& target,
                                               const std::function<void(QPDFWriter&)>& configure = {});
// The same for bytes held already.
std::expected<void, std::string> save_bytes(const std::string& bytes, const std::string& target);

// Whole milliseconds since `started`.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point started);

}  // namespace corvane::documents::pdf_io
