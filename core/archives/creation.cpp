// Archive creation: ZIP through libzip, TAR and TAR.GZ through libarchive's pax writer.
//
// Both writers fill an atomic output beside the output path (an unnamed file, or
// ".qrv-<16 hex>.part" where the file system has none) placed at the output only when the
// archive is complete, so a failed run never touches a file that was already at the output
// path and leaves nothing of its own behind.
//
// libzip reads its sources only inside zip_close. Every file is therefore a callback source
// that opens, reads in 64 KiB chunks (checking the stop token first), counts the bytes and
// keeps the first failure as a CoreError, which is what a failed zip_close reports. libzip
// writes through a second callback source onto the temporary file's descriptor.
//
// Where more than one core is usable, deflate runs on a small worker pool. A ZIP's file
// entries are read ahead in walk order by a reader thread and deflated in 128 KiB blocks
// (parallel_deflate.h); each entry's source hands libzip its blocks, already compressed, in
// order, with the CRC-32 and size known once they are read, so libzip copies them as they
// are. A TAR.GZ is one gzip member whose deflate stream is made of such blocks. With one core
// both take the single-stream path of libzip's and libarchive's own deflate.
//
// Folder walks go through the file layer's walker, following links: (st_dev, st_ino) leaves
// out the output and the temporary file, a folder already on the current walk path (a link
// cycle) is skipped, and anything that is neither a folder nor a regular file is left out:
// FIFOs, sockets and devices are never opened.
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/archives/archives.h"
#include "core/archives/parallel_deflate.h"
#include "core/archives/zip_sink.h"
#include "core/files/files.h"
#include "core/util/cores.h"
#include "core/util/text.h"
#include "core/util/time.h"

namespace corvane::archives {
namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kOutputBuffer = 8 * 1024;

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

FileId id_of(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// The files a walk must not pack: the output as it was before the run, and the temporary file.
struct Exclusions {
  std::vector<FileId> ids;
  bool contains(FileId id) const { return std::find(ids.begin(), ids.end(), id) != ids.end(); }
};

// ASCII folding is enough for the format selector: no other character lower-cases to the
// ASCII letters of "tar" or "gz", so full Unicode lower-casing gives the same verdicts.
std::string lower_ascii(std::string_view text) { return util::ascii_lower(text); }

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The lexical last component of a host path, as the operating system's bytes; nullopt for a
// path without a name ("/", ".", "..", or one ending in "." or "..").
std::optional<std::string> own_name_bytes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::string name = std::filesystem::path(std::string(path)).filename().native();
  if (name.empty() || name == "." || name == ".." || name == "/") return std::nullopt;
  return name;
}

// The same as text (ZIP names are UTF-8).
std::optional<std::string> own_name(std::string_view path) {
  auto name = own_name_bytes(path);
  if (name) *name = util::lossy_utf8(*name);
  return name;
}

// ---- Checks shared by both writers ----------------------------------------------------------

// Every source must exist (a text holding NUL names no file); the output may not be one of
// them. Answers the output's identity when it already exists (it is then left out of the walks).
CoreResult<std::optional<FileId>> check_sources(const ArchiveCreateOptions& options) {
  std::vector<FileId> sources;
  for (const auto& source : options.source_paths) {
    struct stat st {};
    if (!files::check_path(source) || ::stat(source.c_str(), &st) != 0)
      return std::unexpected(CoreError::NotFound("Source path not found: " + source));
    sources.push_back(id_of(st));
  }
  struct stat out {};
  if (::stat(options.output_archive_path.c_str(), &out) != 0) return std::optional<FileId>();
  if (std::find(sources.begin(), sources.end(), id_of(out)) != sources.end())
    return std::unexpected(
        CoreError::Archive("Output archive '" + options.output_archive_path + "' is also one of the sources."));
  return std::optional<FileId>(id_of(out));
}

// The archive's output: an atomic output beside the output path, and its identity, which the
// walks leave out (a named temporary would otherwise be listed in a folder being packed).
struct ArchiveOutput {
  files::AtomicOutput file;
  FileId id;
};

// The output's guard and the folders made for it. The output is compared with the sources
// once "." and ".." are resolved, also through folders that do not exist yet, and written at
// that normalised path; its missing folders go away again if the run fails.
struct PreparedOutput {
  files::OutputGuard guard;
  files::MadeFolders made;
};

// Errors: the errno of a path that cannot be an output (kOutputIsSource for one of the
// sources), or of making its folders (`folder_failed` set then).
files::Errno<PreparedOutput> prepare_output(const ArchiveCreateOptions& options, bool& folder_failed) {
  folder_failed = false;
  auto guard = files::OutputGuard::make(options.output_archive_path, options.source_paths);
  if (!guard) {
    // What the output node is belongs to the file; anything else to its folders.
    const int error = guard.error();
    folder_failed = error != kOutputIsSource && error != EISDIR && error != kOutputNotRegularFile;
    return std::unexpected(error);
  }
  auto made = guard->make_parent_folders();
  if (!made) {
    folder_failed = made.error() != kOutputIsSource;
    return std::unexpected(made.error());
  }
  return PreparedOutput{std::move(*guard), std::move(*made)};
}

CoreError output_is_source(const std::string& output) {
  return CoreError::Archive("Output archive '" + output + "' is also one of the sources.");
}

files::Errno<ArchiveOutput> start_output(const files::OutputGuard& guard) {
  files::OutputOptions options;
  options.guard = &guard;
  auto file = files::AtomicOutput::create(guard.path(), options);
  if (!file) return std::unexpected(file.error());
  struct stat st {};
  if (::fstat(file->fd(), &st) != 0) return std::unexpected(errno);
  return ArchiveOutput{std::move(*file), id_of(st)};
}

// ---- ZIP -------------------------------------------------------------------------------------

// What the callbacks of one ZIP run share.
struct ZipRun {
  std::stop_token token;
  std::optional<CoreError> failure;  // the first failure raised inside a callback
  std::uint64_t bytes_copied = 0;

  void fail(CoreError error) {
    if (!failure) failure = std::move(error);
  }
};

// Entry settings, made once per archive before the first entry.
struct ZipSettings {
  std::int32_t method = ZIP_CM_DEFLATE;
  std::uint32_t level = 6;
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;
};

ZipSettings make_zip_settings(std::uint32_t compression_level) {
  ZipSettings settings;
  if (compression_level == 0) {
    settings.method = ZIP_CM_STORE;
    settings.level = 0;
  } else {
    settings.level = std::min<std::uint32_t>(compression_level, 9);
  }
  const util::DosTime now = util::dos_time_now_utc();
  settings.dos_time = now.time;
  settings.dos_date = now.date;
  return settings;
}

CoreError open_failed(const std::string& path, const std::string& cause) {
  return CoreError::Io("Failed to open '" + util::lossy_utf8(path) + "': " + cause);
}

// The deflated data of a ZIP's file entries, made ahead of libzip: a reader thread reads the
// files in entry order, in blocks, and a DeflatePool compresses them; libzip's thread takes
// the blocks in the same order. The reader stops at the first failure (a file that cannot be
// opened or read, a cancellation) and queues it in its place, so it is reported when libzip
// reaches that entry, as a file read there would be.
class ZipFeed {
 public:
  ZipFeed(std::uint32_t level, unsigned workers, std::stop_token token)
      : pool_(static_cast<int>(level), workers, 4 * std::max(workers, 1u)), token_(std::move(token)) {}
  ~ZipFeed() {
    pool_.close();
    if (reader_.joinable()) reader_.join();
  }
  ZipFeed(const ZipFeed&) = delete;
  ZipFeed& operator=(const ZipFeed&) = delete;

  // The next entry's number; entries are read in this order.
  std::size_t add(std::string path) {
    paths_.push_back(std::move(path));
    return paths_.size() - 1;
  }
  // Starts reading once every entry is added. False when no thread could be started.
  bool start() {
    try {
      reader_ = std::thread([this] { read_entries(); });
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }
  // The next block in entry order; nullopt when the feed is closed.
  std::optional<DeflatedBlock> next() { return pool_.take(); }

 private:
  // Fills `buffer` up to one block; false with errno set on a read failure. `at_end` tells
  // that the file's end was met.
  static bool read_block(const files::RegularFile& file, std::vector<unsigned char>& buffer, bool& at_end) {
    buffer.resize(kDeflateBlockBytes);
    std::size_t filled = 0;
    at_end = false;
    while (filled < buffer.size()) {
      const ssize_t got = file.read_some(buffer.data() + filled, buffer.size() - filled);
      if (got < 0) return false;
      if (got == 0) {
        at_end = true;
        break;
      }
      filled += static_cast<std::size_t>(got);
    }
    buffer.resize(filled);
    return true;
  }

  bool submit_failure(std::size_t entry, CoreError error) {
    DeflateJob job;
    job.tag = entry;
    job.last = true;
    job.failure = std::move(error);
    pool_.submit(std::move(job));
    return false;
  }

  // One entry's blocks; false after a failure (queued) or when the pool is closed.
  bool read_entry(std::size_t entry) {
    const std::string& path = paths_[entry];
    if (token_.stop_requested()) return submit_failure(entry, CoreError::JobCancelled("ZIP creation cancelled by user"));
    auto file = files::RegularFile::open(path);
    if (!file) return submit_failure(entry, open_failed(path, file.error()));
    std::vector<unsigned char> dictionary;
    std::vector<unsigned char> block;
    bool at_end = false;
    if (!read_block(*file, block, at_end))
      return submit_failure(entry, CoreError::Io("Error reading input file: " + os_error_text(errno)));
    // A full block is the last one only when the next read finds the end: read one ahead.
    for (;;) {
      std::vector<unsigned char> following;
      bool following_at_end = true;
      if (!at_end) {
        if (token_.stop_requested())
          return submit_failure(entry, CoreError::JobCancelled("ZIP creation cancelled by user"));
        if (!read_block(*file, following, following_at_end))
          return submit_failure(entry, CoreError::Io("Error reading input file: " + os_error_text(errno)));
      }
      const bool last = at_end || (following.empty() && following_at_end);
      DeflateJob job;
      job.tag = entry;
      job.last = last;
      job.dictionary = std::move(dictionary);
      if (!last) {
        const std::size_t keep = std::min(kDeflateWindowBytes, block.size());
        dictionary.assign(block.end() - static_cast<std::ptrdiff_t>(keep), block.end());
      }
      job.input = std::move(block);
      if (!pool_.submit(std::move(job))) return false;
      if (last) return true;
      block = std::move(following);
      at_end = following_at_end;
    }
  }

  void read_entries() {
    try {
      for (std::size_t entry = 0; entry < paths_.size(); ++entry)
        if (!read_entry(entry)) return;
    } catch (...) {
      // Out of memory: the entry being read never ends, and libzip's thread, which may wait
      // for it, learns so when the feed is closed.
      pool_.close();
    }
  }

  DeflatePool pool_;
  std::stop_token token_;
  std::vector<std::string> paths_;
  std::thread reader_;
};

// The general-purpose flag bits of a deflated entry (its level class) and the version needed
// to extract it, as libzip's own deflate sets them.
std::uint16_t deflate_flag_bits(std::uint32_t level) {
  if (level < 3) return 2 << 1;
  if (level > 7) return 1 << 1;
  return 0;
}

// One file's data, read when libzip asks for it. Freed by libzip (ZIP_SOURCE_FREE). With a
// feed the data comes deflated from it, and libzip stores it as it is.
struct ZipFileSource {
  ZipRun* run;
  std::string path;
  std::uint64_t size;
  files::UniqueFd fd;
  std::unique_ptr<char[]> buffer;
  std::size_t filled = 0;
  std::size_t offset = 0;
  zip_error_t error;
  // Deflated entries only.
  ZipFeed* feed = nullptr;
  std::size_t entry = 0;
  std::uint32_t level = 6;
  std::optional<DeflatedBlock> block;
  bool ended = false;  // every block of the entry was handed over
  std::uint32_t crc = 0;
  std::uint64_t bytes = 0;

  ZipFileSource(ZipRun* owner, std::string source, std::uint64_t bytes)
      : run(owner), path(std::move(source)), size(bytes) {
    zip_error_init(&error);
  }
  ~ZipFileSource() {
    close_file();
    zip_error_fini(&error);
  }
  void close_file() {
    fd = files::UniqueFd();
    buffer.reset();
    block.reset();
  }
  zip_int64_t failed(CoreError cause, int zip_code, int system_code) {
    run->fail(std::move(cause));
    zip_error_set(&error, zip_code, system_code);
    return -1;
  }

  // The next piece of deflated data: 0 at the entry's end, -1 on a failure.
  zip_int64_t read_deflated(void* data, zip_uint64_t length) {
    while (!block || offset == block->output.size()) {
      if (ended || (block && block->last)) {
        ended = true;
        return 0;
      }
      if (run->token.stop_requested())
        return failed(CoreError::JobCancelled("ZIP creation cancelled by user"), ZIP_ER_CANCELLED, 0);
      block = feed->next();
      offset = 0;
      // Closed under us: only the reader does that, when it runs out of memory.
      if (!block)
        return failed(CoreError::Archive("Failed to finalize ZIP archive: " + os_error_text(ENOMEM)), ZIP_ER_MEMORY, 0);
      if (block->failure) return failed(std::move(*block->failure), ZIP_ER_READ, 0);
      if (block->compress_errno != 0 || block->tag != entry) {
        const int cause = block->compress_errno != 0 ? block->compress_errno : EINVAL;
        return failed(CoreError::Archive("Failed to finalize ZIP archive: " + os_error_text(cause)), ZIP_ER_INTERNAL, 0);
      }
      crc = static_cast<std::uint32_t>(crc32_combine(crc, block->crc, static_cast<z_off_t>(block->input_size)));
      bytes += block->input_size;
      run->bytes_copied += block->input_size;
    }
    const std::size_t n = std::min<std::size_t>(length, block->output.size() - offset);
    std::memcpy(data, block->output.data() + offset, n);
    offset += n;
    return static_cast<zip_int64_t>(n);
  }
};

zip_int64_t zip_file_callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* source = static_cast<ZipFileSource*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN: {
      if (source->feed) {
        source->block.reset();
        source->offset = 0;
        source->ended = false;
        source->crc = 0;
        source->bytes = 0;
        return 0;
      }
      // A regular file only, opened without blocking: a file swapped for a FIFO since the walk
      // can neither stall the run nor be packed as empty.
      auto file = files::RegularFile::open(source->path);
      if (!file) return source->failed(open_failed(source->path, file.error()), ZIP_ER_OPEN, 0);
      source->fd = files::UniqueFd(file->release());
      source->buffer = std::make_unique<char[]>(kChunk);
      source->filled = source->offset = 0;
      return 0;
    }
    case ZIP_SOURCE_READ: {
      if (source->feed) return source->read_deflated(data, length);
      if (source->offset == source->filled) {
        if (source->run->token.stop_requested())
          return source->failed(CoreError::JobCancelled("ZIP creation cancelled by user"), ZIP_ER_CANCELLED, 0);
        ssize_t got;
        do got = ::read(source->fd.get(), source->buffer.get(), kChunk);
        while (got < 0 && errno == EINTR);
        if (got < 0) {
          const int error = errno;
          return source->failed(CoreError::Io("Error reading input file: " + os_error_text(error)), ZIP_ER_READ, error);
        }
        source->filled = static_cast<std::size_t>(got);
        source->offset = 0;
        source->run->bytes_copied += static_cast<std::uint64_t>(got);
        if (got == 0) return 0;
      }
      const std::size_t n = std::min<std::size_t>(length, source->filled - source->offset);
      std::memcpy(data, source->buffer.get() + source->offset, n);
      source->offset += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
      source->close_file();
      return 0;
    case ZIP_SOURCE_STAT: {
      // A known size lets libzip choose ZIP64 exactly for the entries that need it (4 GiB and
      // up); without it every entry would get ZIP64 fields.
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &source->error);
      if (!st) return -1;
      zip_stat_init(st);
      st->valid = ZIP_STAT_SIZE;
      st->size = source->size;
      if (source->feed) {
        // Deflated data: libzip copies it. Its CRC-32 and true size are known once read,
        // which is when libzip asks again.
        st->valid |= ZIP_STAT_COMP_METHOD;
        st->comp_method = ZIP_CM_DEFLATE;
        if (source->ended) {
          st->valid |= ZIP_STAT_CRC;
          st->crc = source->crc;
          st->size = source->bytes;
        }
      }
      return sizeof(*st);
    }
    case ZIP_SOURCE_GET_FILE_ATTRIBUTES: {
      auto* attributes = ZIP_SOURCE_GET_ARGS(zip_file_attributes_t, data, length, &source->error);
      if (!attributes) return -1;
      if (source->feed) {
        attributes->valid |= ZIP_FILE_ATTRIBUTES_VERSION_NEEDED | ZIP_FILE_ATTRIBUTES_GENERAL_PURPOSE_BIT_FLAGS;
        attributes->version_needed = 20;
        attributes->general_purpose_bit_mask = 0x0006;
        attributes->general_purpose_bit_flags = deflate_flag_bits(source->level);
      }
      return 0;
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&source->error, data, length);
    case ZIP_SOURCE_FREE:
      delete source;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      if (source->feed)
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_GET_FILE_ATTRIBUTES, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

struct ZipDiscarder {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};

zip_flags_t name_flags(const std::string& name) { return is_ascii(name) ? ZIP_FL_ENC_GUESS : ZIP_FL_ENC_UTF_8; }

// Adds a file entry whose data libzip reads at close; the bytes land in run.bytes_copied.
// Refused names (a name already in the archive among them) fail here. The file is opened once
// now as well: libzip opens it only at close, after the walk, and the first failure reported
// must be the first in walk order (not a folder the walk could not read later on). With a
// feed the entry's data is read and deflated by it.
CoreResult<void> add_file_to_zip(zip_t* zip, ZipRun& run, ZipFeed* feed, const std::string& source,
                                 const std::string& name, std::uint64_t size, const ZipSettings& settings) {
  if (auto probe = files::RegularFile::open(source); !probe) return std::unexpected(open_failed(source, probe.error()));
  auto failed = [&] {
    return std::unexpected(CoreError::Archive("Failed to add file '" + name + "' to ZIP: " + zip_strerror(zip)));
  };
  auto* state = new ZipFileSource(&run, source, size);
  state->feed = feed;
  state->level = settings.level;
  zip_source_t* data = zip_source_function(zip, zip_file_callback, state);
  if (!data) {
    delete state;
    return failed();
  }
  const zip_int64_t index = zip_file_add(zip, name.c_str(), data, name_flags(name));
  if (index < 0) {
    zip_source_free(data);
    return failed();
  }
  // Numbered only once libzip holds the entry: its entries are written in the order added.
  if (feed) state->entry = feed->add(source);
  const auto at = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(zip, at, settings.method, settings.level) != 0 ||
      zip_file_set_dostime(zip, at, settings.dos_time, settings.dos_date, 0) != 0)
    return failed();
  return {};
}

// Adds a folder entry "<name>/"; the error is libzip's text.
std::optional<std::string> add_folder_to_zip(zip_t* zip, const std::string& name, const ZipSettings& settings) {
  const std::string entry = name + "/";
  const zip_int64_t index = zip_dir_add(zip, entry.c_str(), name_flags(entry));
  if (index < 0 || zip_file_set_dostime(zip, static_cast<zip_uint64_t>(index), settings.dos_time, settings.dos_date, 0) != 0)
    return std::string(zip_strerror(zip));
  return std::nullopt;
}

// The walk policy of both writers: links followed, cycles skipped, only files and folders,
// every listing in byte order of the names.
files::WalkPolicy source_walk(files::WalkOrder order) {
  files::WalkPolicy policy;
  policy.follow_links = true;
  policy.order = order;
  policy.sorted = true;
  return policy;
}

// The folder walk of one source folder: files and folder entries written where they stand,
// sub-folders visited from the last listed to the first. An entry whose facts cannot be read
// (a dangling link, a vanished file) is passed over; a folder that cannot be read fails.
CoreResult<void> add_tree_to_zip(zip_t* zip, ZipRun& run, ZipFeed* feed, const std::string& root, const std::string& top,
                                 const ZipSettings& settings, const Exclusions& excluded, std::uint64_t& processed) {
  const auto visit = [&](const files::WalkEntry& entry) -> CoreResult<files::WalkAction> {
    if (excluded.contains(id_of(entry.facts))) return files::WalkAction::Prune;
    const std::string name = top + "/" + util::lossy_utf8(entry.relative);
    if (entry.kind == files::EntryKind::Folder) {
      if (auto error = add_folder_to_zip(zip, name, settings))
        return std::unexpected(CoreError::Archive("Failed to add folder: " + *error));
      return files::WalkAction::Continue;
    }
    if (auto added = add_file_to_zip(zip, run, feed, std::string(entry.path), name,
                                     static_cast<std::uint64_t>(entry.facts.st_size), settings);
        !added)
      return std::unexpected(std::move(added.error()));
    ++processed;
    return files::WalkAction::Continue;
  };
  const auto failed = [](const files::WalkFailure& failure) -> CoreResult<void> {
    if (failure.step == files::WalkStep::ReadEntry) return {};
    return std::unexpected(CoreError::Io("Failed to read dir '" + util::lossy_utf8(failure.path) +
                                         "': " + os_error_text(failure.error)));
  };
  return files::walk_tree(root, source_walk(files::WalkOrder::FolderByFolder), visit, failed);
}

// ---- TAR -------------------------------------------------------------------------------------

struct ArchiveWriteFreer {
  void operator()(archive* writer) const { archive_write_free(writer); }
};
struct EntryFreer {
  void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

// libarchive's text, and the system's cause when a write failed: its "Write error" alone does
// not say that the disk is full or the file too large.
std::string writer_error(archive* writer) {
  const char* text = archive_error_string(writer);
  std::string out = text ? text : "unknown error";
  const int cause = archive_errno(writer);
  // Only the causes of a failed write: libarchive's own codes for a bad format or misuse add
  // nothing to its text.
  if (cause == ENOSPC || cause == EFBIG || cause == EDQUOT || cause == EIO || cause == EROFS) {
    if (out.find(std::strerror(cause)) == std::string::npos) out += ": " + os_error_text(cause);
  }
  return out;
}

// libarchive converts names through the calling thread's locale: in the C locale every
// non-ASCII name fails that conversion and is stored as "hdrcharset=BINARY", which GNU tar
// warns about. Under a UTF-8 locale (for this thread only) names that are UTF-8 go into the
// pax headers as UTF-8, and only names that are not fall back to binary.
class Utf8ThreadLocale {
 public:
  Utf8ThreadLocale() : locale_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0))) {
    if (locale_) previous_ = ::uselocale(locale_);
  }
  ~Utf8ThreadLocale() {
    if (!locale_) return;
    ::uselocale(previous_);
    ::freelocale(locale_);
  }
  Utf8ThreadLocale(const Utf8ThreadLocale&) = delete;
  Utf8ThreadLocale& operator=(const Utf8ThreadLocale&) = delete;

 private:
  locale_t locale_;
  locale_t previous_ = static_cast<locale_t>(0);
};

// The TAR writer stack on the temporary file: pax (long and UTF-8 names, large sizes),
// gzip'd on request, and no padding after the end-of-archive marker.
struct TarWriter {
  std::unique_ptr<archive, ArchiveWriteFreer> writer;
  std::unique_ptr<archive_entry, EntryFreer> entry{archive_entry_new()};
  std::unique_ptr<char[]> buffer = std::make_unique<char[]>(kChunk);

  // Writes one header from `st`, with the file's content for a regular file. The error is
  // the writer's or the operating system's text.
  std::optional<std::string> add(const std::string& name, const struct stat& st, const std::string& path) {
    const bool regular = S_ISREG(st.st_mode);
    files::UniqueFd fd;
    if (regular) {
      auto file = files::RegularFile::open(path);
      if (!file) return file.error();
      fd = files::UniqueFd(file->release());
    }
    archive_entry_clear(entry.get());
    archive_entry_copy_stat(entry.get(), &st);
    archive_entry_copy_pathname(entry.get(), name.c_str());
    if (!regular) archive_entry_set_size(entry.get(), 0);
    if (archive_write_header(writer.get(), entry.get()) < ARCHIVE_WARN) return writer_error(writer.get());
    // The header holds the size; a file that grows meanwhile is cut there, one that shrinks
    // is padded with zeros by the writer.
    auto remaining = regular ? static_cast<std::uint64_t>(st.st_size) : 0;
    while (remaining > 0) {
      const ssize_t got = ::read(fd.get(), buffer.get(), static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kChunk)));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return os_error_text(errno);
      if (got == 0) break;
      if (archive_write_data(writer.get(), buffer.get(), static_cast<std::size_t>(got)) < 0)
        return writer_error(writer.get());
      remaining -= static_cast<std::uint64_t>(got);
    }
    if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) return writer_error(writer.get());
    return std::nullopt;
  }
};

// A folder tree under `top` (empty: its contents at the top of the archive), in pre-order with
// every listing sorted. Counts the files written and their sizes. An entry whose facts cannot
// be read is passed over; a folder that cannot be read fails.
CoreResult<void> add_tree_to_tar(TarWriter& tar, const std::string& root, const struct stat& root_stat,
                                 const std::string& top, const Exclusions& excluded, FolderMeasure& counted) {
  const auto append_failed = [](const std::string& text) {
    return std::unexpected(CoreError::Archive("Failed to append folder: " + text));
  };
  if (!top.empty())
    if (auto error = tar.add(top + "/", root_stat, root)) return append_failed(*error);
  const auto visit = [&](const files::WalkEntry& entry) -> CoreResult<files::WalkAction> {
    if (excluded.contains(id_of(entry.facts))) return files::WalkAction::Prune;
    const std::string relative(entry.relative);
    const std::string name = top.empty() ? relative : top + "/" + relative;
    const std::string path(entry.path);
    if (entry.kind == files::EntryKind::Folder) {
      if (auto error = tar.add(name + "/", entry.facts, path)) return append_failed(*error);
      return files::WalkAction::Continue;
    }
    if (auto error = tar.add(name, entry.facts, path)) return append_failed(*error);
    ++counted.files;
    counted.bytes += static_cast<std::uint64_t>(entry.facts.st_size);
    return files::WalkAction::Continue;
  };
  const auto failed = [&](const files::WalkFailure& failure) -> CoreResult<void> {
    if (failure.step == files::WalkStep::ReadEntry) return {};
    return append_failed(os_error_text(failure.error));
  };
  return files::walk_tree(root, source_walk(files::WalkOrder::PreOrder), visit, failed);
}

// libarchive's output when the gzip stream is ours: the TAR bytes go to the block writer.
la_ssize_t write_to_gzip_blocks(archive* writer, void* client, const void* data, size_t length) {
  auto* gzip = static_cast<GzipBlockWriter*>(client);
  if (!gzip->write(data, length)) {
    archive_set_error(writer, gzip->error(), "Write error");
    return -1;
  }
  return static_cast<la_ssize_t>(length);
}

// Closes the writers (end-of-archive marker, gzip trailer) and places the file at the output;
// the error texts start with `prefix`.
CoreResult<void> finish_tar(TarWriter& tar, GzipBlockWriter* gzip, ArchiveOutput& out, std::string_view prefix) {
  if (archive_write_close(tar.writer.get()) != ARCHIVE_OK)
    return std::unexpected(CoreError::Archive(std::string(prefix) + writer_error(tar.writer.get())));
  tar.writer.reset();
  if (gzip && !gzip->finish())
    return std::unexpected(CoreError::Archive(std::string(prefix) + "Write error: " + os_error_text(gzip->error())));
  if (auto placed = out.file.commit(); !placed)
    return std::unexpected(CoreError::Archive(std::string(prefix) + os_error_text(placed.error())));
  return {};
}

}  // namespace

CoreResult<ArchiveResult> create_zip_archive(const ArchiveCreateOptions& options, std::stop_token token) {
  const auto start = std::chrono::steady_clock::now();
  if (options.password && !options.password->empty())
    return std::unexpected(CoreError::Archive(
        "Password-protected ZIP creation is not supported by the native engine. Use Crypto Vaults to encrypt archives."));
  if (options.source_paths.empty()) return std::unexpected(CoreError::Archive("No source files or folders were provided."));
  const std::string& output = options.output_archive_path;
  // Cut at the NUL, every call below would name another file.
  if (auto valid = files::check_path(output); !valid)
    return std::unexpected(CoreError::Io("Failed to create archive file '" + output + "': " + os_error_text(valid.error())));
  auto output_id = check_sources(options);
  if (!output_id) return std::unexpected(std::move(output_id.error()));
  bool folder_failed = false;
  auto prepared = prepare_output(options, folder_failed);
  if (!prepared) {
    if (prepared.error() == kOutputIsSource) return std::unexpected(output_is_source(output));
    if (folder_failed)
      return std::unexpected(CoreError::Io("Failed to create archive parent directory: " + os_error_text(prepared.error())));
    return std::unexpected(CoreError::Io("Failed to create archive file '" + output + "': " + os_error_text(prepared.error())));
  }

  auto out = start_output(prepared->guard);
  if (!out) {
    if (out.error() == kOutputIsSource) return std::unexpected(output_is_source(output));
    return std::unexpected(CoreError::Io("Failed to create archive file '" + output + "': " + os_error_text(out.error())));
  }
  Exclusions excluded;
  excluded.ids.push_back(out->id);
  if (*output_id) excluded.ids.push_back(**output_id);

  ZipRun run;
  run.token = std::move(token);
  // Entry data and headers reach the file through the same buffer, so any failed write
  // counts as the archive's.
  ZipFileSink sink(out->file.fd(), ZipSinkOptions{.buffer_bytes = kOutputBuffer,
                                                   .empty_archive_on_remove = true,
                                                   .on_write_error = [&run](int errno_value) {
                                                     run.fail(CoreError::Io("Error writing to archive: " +
                                                                            os_error_text(errno_value)));
                                                   }});
  const ZipSettings settings = make_zip_settings(options.compression_level);
  // Declared before the archive: libzip's sources point at it until the archive is gone.
  std::optional<ZipFeed> feed;
  if (const unsigned cores = util::usable_cores(); settings.method == ZIP_CM_DEFLATE && cores > 1)
    feed.emplace(settings.level, cores, run.token);
  ZipFeed* const feeder = feed ? &*feed : nullptr;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* target = sink.make_source(&error);
  std::unique_ptr<zip_t, ZipDiscarder> zip(target ? zip_open_from_source(target, ZIP_CREATE | ZIP_TRUNCATE, &error) : nullptr);
  if (!zip) {
    if (target) zip_source_free(target);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(CoreError::Io("Failed to create archive file '" + output + "': " + text));
  }
  zip_error_fini(&error);

  std::uint64_t processed = 0;
  for (const auto& source : options.source_paths) {
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) continue;
    const std::string name = own_name(source).value_or("root");
    if (S_ISREG(st.st_mode)) {
      if (auto added =
              add_file_to_zip(zip.get(), run, feeder, source, name, static_cast<std::uint64_t>(st.st_size), settings);
          !added)
        return std::unexpected(std::move(added.error()));
      ++processed;
    } else if (S_ISDIR(st.st_mode)) {
      if (auto failure = add_folder_to_zip(zip.get(), name, settings))
        return std::unexpected(CoreError::Archive("Failed to add folder '" + name + "': " + *failure));
      if (auto walked = add_tree_to_zip(zip.get(), run, feeder, source, name, settings, excluded, processed); !walked)
        return std::unexpected(std::move(walked.error()));
    }
  }

  if (feed && !feed->start())
    return std::unexpected(CoreError::Archive("Failed to finalize ZIP archive: " + os_error_text(EAGAIN)));
  if (zip_close(zip.get()) != 0) {
    if (run.failure) return std::unexpected(std::move(*run.failure));
    return std::unexpected(CoreError::Archive(std::string("Failed to finalize ZIP archive: ") + zip_strerror(zip.get())));
  }
  zip.release();  // zip_close has freed it
  if (auto placed = out->file.commit(); !placed)
    return std::unexpected(CoreError::Archive("Failed to finalize ZIP archive: " + os_error_text(placed.error())));
  prepared->made.keep();

  ArchiveResult result;
  result.processed_entries = processed;
  result.total_bytes = run.bytes_copied;
  result.output_path = output;
  result.duration_ms = util::elapsed_ms(start);
  return result;
}

CoreResult<ArchiveResult> create_tar_archive(const ArchiveCreateOptions& options, std::stop_token token) {
  const auto start = std::chrono::steady_clock::now();
  if (options.password && !options.password->empty())
    return std::unexpected(
        CoreError::Archive("TAR containers do not support passwords. Use Crypto Vaults to encrypt archives."));
  if (options.source_paths.empty()) return std::unexpected(CoreError::Archive("No source files or folders were provided."));
  const std::string& output = options.output_archive_path;
  if (auto valid = files::check_path(output); !valid)
    return std::unexpected(CoreError::Io("Failed to create output archive: " + os_error_text(valid.error())));
  auto output_id = check_sources(options);
  if (!output_id) return std::unexpected(std::move(output_id.error()));
  bool folder_failed = false;
  auto prepared = prepare_output(options, folder_failed);
  if (!prepared) {
    if (prepared.error() == kOutputIsSource) return std::unexpected(output_is_source(output));
    if (folder_failed)
      return std::unexpected(CoreError::Io("Failed to create parent directory: " + os_error_text(prepared.error())));
    return std::unexpected(CoreError::Io("Failed to create output archive: " + os_error_text(prepared.error())));
  }
  const bool gzip = lower_ascii(options.archive_format).find("gz") != std::string::npos;

  auto out = start_output(prepared->guard);
  if (!out) {
    if (out.error() == kOutputIsSource) return std::unexpected(output_is_source(output));
    return std::unexpected(CoreError::Io("Failed to create output archive: " + os_error_text(out.error())));
  }
  Exclusions excluded;
  excluded.ids.push_back(out->id);
  if (*output_id) excluded.ids.push_back(**output_id);

  const Utf8ThreadLocale utf8;  // outlives the writer
  const auto level_number = std::min<std::uint32_t>(options.compression_level, 9);
  // With more than one core the gzip stream is deflated in blocks on a worker pool; it
  // outlives the TAR writer, which flushes into it when dropped.
  std::optional<GzipBlockWriter> blocks;
  if (const unsigned cores = util::usable_cores(); gzip && cores > 1)
    blocks.emplace(out->file.fd(), static_cast<int>(level_number), cores);
  TarWriter tar;
  tar.writer.reset(archive_write_new());
  if (!tar.writer || !tar.entry) return std::unexpected(CoreError::Io("Failed to create output archive: out of memory"));
  archive* writer = tar.writer.get();
  const std::string level(1, static_cast<char>('0' + level_number));
  const bool opened =
      archive_write_set_format_pax_restricted(writer) == ARCHIVE_OK &&
      (blocks || !gzip ||
       (archive_write_add_filter_gzip(writer) == ARCHIVE_OK &&
        archive_write_set_filter_option(writer, "gzip", "compression-level", level.c_str()) == ARCHIVE_OK)) &&
      archive_write_set_bytes_in_last_block(writer, 1) == ARCHIVE_OK &&
      (blocks ? archive_write_open(writer, &*blocks, nullptr, write_to_gzip_blocks, nullptr)
              : archive_write_open_fd(writer, out->file.fd())) == ARCHIVE_OK;
  if (!opened) return std::unexpected(CoreError::Io("Failed to create output archive: " + writer_error(writer)));

  std::uint64_t processed = 0;
  std::uint64_t total = 0;
  for (const auto& source : options.source_paths) {
    if (token.stop_requested()) return std::unexpected(CoreError::JobCancelled("TAR creation cancelled by user"));
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      const std::string name = own_name_bytes(source).value_or("");
      if (auto error = tar.add(name, st, source)) return std::unexpected(CoreError::Archive("Failed to append file: " + *error));
      ++processed;
      total += static_cast<std::uint64_t>(st.st_size);
    } else if (S_ISDIR(st.st_mode)) {
      FolderMeasure counted;
      if (auto walked = add_tree_to_tar(tar, source, st, own_name_bytes(source).value_or(""), excluded, counted); !walked)
        return std::unexpected(std::move(walked.error()));
      processed += counted.files;
      total += counted.bytes;
    }
  }

  if (auto finished = finish_tar(tar, blocks ? &*blocks : nullptr, *out,
                                 gzip ? "Failed to finalize TAR.GZ: " : "Failed to finalize TAR: ");
      !finished)
    return std::unexpected(std::move(finished.error()));
  prepared->made.keep();
  ArchiveResult result;
  result.processed_entries = processed;
  result.total_bytes = total;
  result.output_path = output;
  result.duration_ms = util::elapsed_ms(start);
  return result;
}

CoreResult<ArchiveResult> create_archive_by_format(const ArchiveCreateOptions& options, std::stop_token token) {
  if (lower_ascii(options.archive_format).find("tar") != std::string::npos)
    return create_tar_archive(options, std::move(token));
  return create_zip_archive(options, std::move(token));
}

FolderMeasure measure_folder(const std::string& folder) {
  FolderMeasure measure;
  const auto visit = [&](const files::WalkEntry& entry) -> CoreResult<files::WalkAction> {
    if (entry.kind == files::EntryKind::File) {
      ++measure.files;
      measure.bytes += static_cast<std::uint64_t>(entry.facts.st_size);
    }
    return files::WalkAction::Continue;
  };
  const auto passed_over = [](const files::WalkFailure&) -> CoreResult<void> { return {}; };
  files::WalkPolicy policy;
  policy.follow_links = true;
  (void)files::walk_tree(folder, policy, visit, passed_over);
  return measure;
}

}  // namespace corvane::archives
