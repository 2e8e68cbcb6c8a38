// Pieces of ZIP and TAR reading shared by listing and extraction (private to the archives
// module): positioned reads, the local-header checks libzip leaves out, entry names, and the
// TAR reader set up with only the TAR formats and gzip chosen by the caller.
//
// Thread contract: a TarReader belongs to one thread; the free functions are stateless.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <zip.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"

namespace corvane::archives::detail {

struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ArchiveCloser {
  void operator()(archive* reader) const { archive_read_free(reader); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;
using ArchiveHandle = std::unique_ptr<archive, ArchiveCloser>;

bool read_at(int fd, std::uint64_t offset, unsigned char* out, std::size_t size);

// a + b, or 2^64 - 1 where the sum would not fit: a listing's totals of declared sizes, which
// a hostile archive can make as large as it likes.
inline std::uint64_t add_capped(std::uint64_t a, std::uint64_t b) { return b > ~a ? ~std::uint64_t{0} : a + b; }

// Opens a ZIP archive for reading from `fd` (borrowed: it must stay open as long as the
// archive) through our own source, which reads ahead in large positioned reads; libzip's own
// file source reads 4 KiB at a time with a seek before each read. nullptr with `code` set
// when libzip refuses the archive.
zip_t* open_zip_reader(int fd, int& code);

std::string zip_error_text(int code);

// Bytes in front of the archive that its offsets do not count, as when a self-extractor's
// program is put before an archive written on its own: every offset then falls short by the
// same amount, which the end record's position shows (the central directory ends where that
// record starts; for ZIP64 it ends where the ZIP64 end record before the locator starts). 0
// when the offsets are right or the layout proves nothing.
// open_zip_reader and local_header_offsets read the archive past these bytes.
std::uint64_t zip_prefix_length(int fd, std::uint64_t file_size);

// libzip reads a local header only for its length fields and never checks it. The local-header
// offsets in central-directory order, or nullopt when the directory cannot be found again.
std::optional<std::vector<std::uint64_t>> local_header_offsets(int fd, std::uint64_t file_size);
// Empty when a complete local header with its signature sits at `offset`, else the fault.
std::string local_header_fault(int fd, std::uint64_t offset);

// The entry's name as text: the stored bytes when flagged UTF-8 or plain ASCII, else the
// stored bytes decoded as code page 437. nullopt when libzip has no name for the index.
std::optional<std::string> zip_entry_name(zip_t* archive, zip_uint64_t index);
// Whether the entry is a folder: its name ends in "/" (or "\"), or it holds no data and its
// attributes say folder, as old MS-DOS and Windows tools wrote folder entries without the "/"
// (the directory attribute bit), or a Unix mode of a folder.
bool zip_entry_is_folder(zip_t* archive, zip_uint64_t index, std::string_view name, std::uint64_t size);

std::string archive_error_text(archive* reader);
// The TAR entry's path as text: the stored bytes when they are UTF-8, else libarchive's UTF-8
// form (pax names), else the stored bytes with invalid sequences replaced.
std::optional<std::string> tar_entry_path(archive_entry* entry);

class TarStream;
class TarReader;

// What a TAR entry is, decided in one place for listing and extraction alike.
enum class TarEntryKind : std::uint8_t {
  File,
  Folder,
  HardLink,
  SymbolicLink,
  CharacterDevice,
  BlockDevice,
  Fifo,
  Socket,
  Other,  // a type the reader has no meaning for
};

struct TarEntryType {
  TarEntryKind kind = TarEntryKind::Other;
  std::optional<char> flag;  // the header's type flag byte, when it could be read back
};

// The header's own type flag decides where it has a meaning of its own: "0" (and no flag at
// all) is a file, except that an entry without a flag whose name ends in "/" is how old tools
// wrote a folder; "1" to "6" are the links, devices, folder and FIFO. For any other flag the
// reader's file type decides, since it knows the extensions that carry a file ("7", GNU
// sparse "S", vendor types POSIX says to read as files) or a folder (GNU "D").
TarEntryType tar_entry_type(const TarReader& reader, archive_entry* entry);
// Why an extraction leaves such an entry out: one of the kSkip* texts, or "entry type 'X'".
// Empty for the kinds an extraction creates (files and folders).
std::string tar_skip_reason(const TarEntryType& type);

// libarchive reading the TAR formats only (plus "empty", so a zero-length stream is an empty
// TAR), through gzip exactly when asked. The raw type flag of the header just read is kept
// because libarchive folds several flags into one file type.
class TarReader {
 public:
  // Errors: "Corrupted entry: ..." for a gzip stream that does not start right, "TAR error: ..."
  // when the reader cannot start.
  static CoreResult<std::unique_ptr<TarReader>> open(int fd, bool gzip);
  ~TarReader();
  archive* get() const { return reader_.get(); }
  // The type flag byte of the header archive_read_next_header returned last, when known.
  std::optional<char> type_flag() const;

 private:
  TarReader() = default;
  ArchiveHandle gunzip_;
  std::unique_ptr<TarStream> stream_;
  ArchiveHandle reader_;
};

}  // namespace corvane::archives::detail
