// The vault container: creation, opening, inspection and unlock.
//
// Creation packs the sources with libzip into an in-memory buffer. libzip reads its sources
// only inside zip_close, so each file is a callback source that reads the file then, counts
// its bytes and keeps the first failure as the CoreError to report. Every file's size is
// known to libzip up front: that is what keeps it from writing ZIP64 fields, and because
// libzip picks ZIP64 by itself for anything above 4294967295 bytes, such files are refused
// explicitly before (by their size) and while (by the bytes delivered) they are read. The
// finished archive is sealed chunk by chunk from libzip's buffer into the output, which is
// byte for byte what sealing it in one piece gives.
//
// Opening checks every declared length against what is left of the file and against the
// size cap before reserving memory, then decrypts the payload from the file into one buffer
// that is handed out only after the tag has verified.
#include "core/vaults/vault_container.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "core/archives/archives.h"
#include "core/files/files.h"
#include "core/util/byte_order.h"
#include "core/util/text.h"
#include "core/util/time.h"
#include "core/vaults/vault_output.h"
#include "core/vaults/vaults.h"

namespace corvane::vaults {
namespace {

namespace fs = std::filesystem;

// Upper bound on one step of reading, sealing or extracting. Buffers elsewhere are sized by it and
// sliced to the piece in hand, so a producer that returned a larger piece would overrun the span
// taken from the `sealed` buffer in create_vault_job.
constexpr std::size_t kChunkBytes = 64 * 1024;
// Entries are written without ZIP64, so no entry may hold more.
constexpr std::uint64_t kMaxEntryBytes = 0xFFFFFFFFull;
// Envelope layout: random filler from byte 0, the 12-byte AES-GCM nonce at 16 to 27, zeros at 28
// to 39, the sealed key's length as a little-endian 32-bit value at 40 to 43, and the sealed key
// from 44. Writer and reader share these offsets, so changing one makes existing envelopes
// unreadable.
constexpr std::size_t kEnvelopeNonceOffset = 16;
constexpr std::size_t kEnvelopeLengthOffset = 40;
constexpr std::size_t kEnvelopeFixedBytes = 44;
constexpr std::size_t kSealedKeyBytes = kKeyBytes + kTagBytes;

using util::load_le32;
using util::load_le64;
using util::store_le32;
using util::store_le64;

// The conversion is lossy, so the result is for messages, reports and entry names; a path that
// still has to be opened must keep its original bytes.
std::string text_of(std::string_view bytes) { return util::lossy_utf8(bytes); }

CoreError too_large_contents(std::uint64_t bytes) {
  return CoreError::SecurityValidation(fmt::format(
      "Vault contents are too large: {} bytes; a vault holds at most {} bytes (1 GiB)", bytes, kMaxVaultPayloadBytes));
}

CoreError too_large_payload(std::uint64_t bytes) {
  return CoreError::SecurityValidation(fmt::format(
      "Vault payload is too large: {} bytes; a vault holds at most {} bytes (1 GiB)", bytes, kMaxVaultPayloadBytes));
}

std::string zip_text(zip_error_t* error) { return zip_error_strerror(error); }

// ---- Reading a vault file ---------------------------------------------------------------

// Positioned reads over an open vault; the size is taken once, when it is opened.
class VaultReader {
 public:
  // If fstat fails the size stays 0, remaining() is then 0, and any non-zero length declared in
  // the vault is refused as a short read instead of being used to reserve memory.
  explicit VaultReader(int fd) : fd_(fd) {
    struct stat facts {};
    if (::fstat(fd, &facts) == 0) size_ = static_cast<std::uint64_t>(facts.st_size);
  }
  std::uint64_t size() const { return size_; }
  std::uint64_t position() const { return position_; }
  // Saturates at zero: once the position is past the size, a plain unsigned subtraction would wrap
  // to a huge value and let every declared length through.
  std::uint64_t remaining() const { return size_ > position_ ? size_ - position_ : 0; }
  void skip(std::uint64_t count) { position_ += count; }

  // Reads exactly `count` bytes at the current position: nothing, or the cause text.
  std::optional<std::string> read(std::uint8_t* out, std::size_t count) {
    // The position moves only after a complete read, so a failed read leaves the reader where it
    // was.
    auto fault = read_at(position_, out, count);
    if (!fault) position_ += count;
    return fault;
  }
  // pread leaves the descriptor's own offset alone. That lets inspect_vault_job and
  // open_vault_container run separate readers over one descriptor, both starting at 0, and lets
  // the payload be read twice when a recovery phrase fails and the passphrase is tried next.
  std::optional<std::string> read_at(std::uint64_t offset, std::uint8_t* out, std::size_t count) const {
    std::size_t done = 0;
    while (done < count) {
      const ssize_t got = ::pread(fd_, out + done, count - done, static_cast<off_t>(offset + done));
      if (got < 0) {
        // A signal interrupted the call before any data arrived; the same range is asked for
        // again.
        if (errno == EINTR) continue;
        return os_error_text(errno);
      }
      // End of file before `count` bytes is a fault, not a partial success. A request for zero
      // bytes does not enter the loop and succeeds even at the end of the file.
      if (got == 0) return std::string(kShortReadText);
      done += static_cast<std::size_t>(got);
    }
    return std::nullopt;
  }

 private:
  int fd_;
  std::uint64_t size_ = 0;
  std::uint64_t position_ = 0;
};

// Opens `length` sealed bytes at `offset` into a buffer that is returned only once the tag
// has verified; on any failure the partly decrypted bytes are wiped with the buffer.
CoreResult<PlainBuffer> open_payload(const VaultReader& file, std::uint64_t offset, std::uint64_t length,
                                     CipherKind cipher, const SecretKey& key, std::span<const std::uint8_t> nonce,
                                     std::span<const std::uint8_t> associated_data) {
  // Must come before the subtraction below, which would wrap for a length smaller than the tag.
  // The text is the same one used for failed authentication, as no valid payload can be this
  // short.
  if (length < kTagBytes)
    return std::unexpected(CoreError::AuthenticationFailed(std::string(kAuthenticationFailedText)));
  auto opener = AeadOpener::start(cipher, key, nonce, associated_data);
  if (!opener) return std::unexpected(std::move(opener.error()));
  // The ciphertext is as long as the plaintext and the tag follows it, so the plaintext size is
  // known before decrypting. With a 16-byte tag, a length of 100016 gives a buffer of 100000
  // bytes, filled in two steps of 65536 and 34464.
  PlainBuffer plain(static_cast<std::size_t>(length - kTagBytes));
  std::vector<std::uint8_t> sealed(kChunkBytes);
  std::size_t done = 0;
  while (done < plain.size()) {
    const std::size_t count = std::min(kChunkBytes, plain.size() - done);
    if (auto fault = file.read_at(offset + done, sealed.data(), count)) {
      return std::unexpected(CoreError::Io("Read error: " + *fault));
    }
    // The plaintext lands at the same offset as its ciphertext. Until finish() has accepted the
    // tag these bytes are unverified and must not leave this function.
    if (auto step = opener->update(std::span(sealed).first(count), plain.span().subspan(done, count)); !step) {
      return std::unexpected(std::move(step.error()));
    }
    done += count;
  }
  std::array<std::uint8_t, kTagBytes> tag{};
  // After the loop `done` equals the plaintext size, so this is the first byte behind the
  // ciphertext.
  if (auto fault = file.read_at(offset + done, tag.data(), tag.size())) {
    return std::unexpected(CoreError::Io("Read error: " + *fault));
  }
  if (auto verified = opener->finish(tag); !verified) return std::unexpected(std::move(verified.error()));
  return plain;
}

// Whether the secret is 12 or 24 words apart at runs of white space: only those are tried as
// a recovery phrase.
bool looks_like_phrase(std::string_view text) {
  // Counts transitions from space to non-space. Leading, trailing and repeated spaces add nothing:
  // "  one   two " gives 2. Bytes inside a word advance one at a time, so a multi-byte letter does
  // not start a second word.
  std::size_t words = 0;
  std::size_t at = 0;
  bool in_word = false;
  while (at < text.size()) {
    if (const std::size_t space = util::unicode_space_length(text, at); space > 0) {
      in_word = false;
      at += space;
      continue;
    }
    if (!in_word) ++words;
    in_word = true;
    ++at;
  }
  return words == 12 || words == 24;
}

// libzip over an opened payload; the buffer must outlive the archive.
struct ZipCloser {
  // Discarding closes the archive without trying to write anything back, which suits one opened
  // read-only over memory.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;

std::expected<ZipHandle, std::string> open_archive(const PlainBuffer& archive) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer: it stays with the PlainBuffer, which wipes it
  // itself. Letting libzip free it would release memory owned by a vector.
  zip_source_t* source = zip_source_buffer_create(archive.span().data(), archive.size(), 0, &error);
  if (source == nullptr) {
    // The message is copied before zip_error_fini, because the text zip_error_strerror returns
    // belongs to the error object.
    std::string text = zip_text(&error);
    zip_error_fini(&error);
    return std::unexpected(std::move(text));
  }
  zip_t* opened = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (opened == nullptr) {
    // libzip takes over the source only when the open succeeds; on failure it is still ours to
    // free. After success the archive frees it, so there is no matching call further down.
    zip_source_free(source);
    std::string text = zip_text(&error);
    zip_error_fini(&error);
    return std::unexpected(std::move(text));
  }
  zip_error_fini(&error);
  return ZipHandle(opened);
}

// The entry's name as text (libzip decodes names without the UTF-8 flag as code page 437).
std::optional<std::string> entry_name(const zip_stat_t& facts) {
  // libzip marks in `valid` which fields it filled in; the name may be read only if its bit is
  // set.
  if ((facts.valid & ZIP_STAT_NAME) == 0 || facts.name == nullptr) return std::nullopt;
  return text_of(facts.name);
}

// Both separators count, since an archive packed elsewhere may use backslashes: "docs/" and
// "docs\" are folders, "docs" is a file.
bool names_folder(std::string_view name) { return name.ends_with('/') || name.ends_with('\\'); }

// ---- Creating a vault -------------------------------------------------------------------

// What the callbacks of one archive run share.
struct PackRun {
  std::optional<CoreError> failure;  // the first failure met inside a callback
  // One slot per added file, at the position held in PackSource::index, with the bytes delivered
  // in the current pass. total_bytes is the sum of these slots, so both have to change together.
  std::vector<std::uint64_t> entry_bytes;
  std::uint64_t total_bytes = 0;

  void fail(CoreError error) {
    // Later failures are usually consequences of the first, such as libzip giving up after a
    // failed read, so they do not replace it.
    if (!failure) failure = std::move(error);
  }
};

// One file's data, read when libzip asks for it. Freed by libzip (ZIP_SOURCE_FREE).
struct PackSource {
  // Points at the run inside the ArchiveBuilder. The builder cannot be copied, and its destructor
  // discards the archive, which frees these sources, before the run itself is destroyed.
  PackRun* run;
  std::size_t index;
  std::string path;
  std::string source_text;  // the source as given, for a file given directly; empty otherwise
  std::uint64_t size;
  int fd = -1;
  // libzip fetches this through ZIP_SOURCE_ERROR after a callback returned -1, so each failing
  // branch sets it before returning.
  zip_error_t error;

  PackSource(PackRun* owner, std::size_t entry, std::string file, std::string text, std::uint64_t bytes)
      : run(owner), index(entry), path(std::move(file)), source_text(std::move(text)), size(bytes) {
    zip_error_init(&error);
  }
  ~PackSource() {
    close_file();
    zip_error_fini(&error);
  }
  void close_file() {
    // The exchange leaves -1 behind, so the close command followed by the destructor closes the
    // descriptor once.
    if (fd >= 0) ::close(std::exchange(fd, -1));
  }
  // An empty text stands for "found in a folder"; it selects the shorter messages, which do not
  // name the source.
  bool direct() const { return !source_text.empty(); }
  CoreError open_error(const std::string& cause) const {
    if (direct()) return CoreError::Io("Failed to open source file '" + source_text + "': " + cause);
    return CoreError::Io("Failed to read file: " + cause);
  }
  CoreError read_error(const std::string& cause) const {
    if (direct()) return CoreError::Io("Failed to read source file '" + source_text + "': " + cause);
    return CoreError::Io("Failed to read file: " + cause);
  }
};

std::string too_large_entry_text(std::uint64_t bytes) {
  return fmt::format("{} bytes do not fit in an archive entry without ZIP64 (at most {})", bytes, kMaxEntryBytes);
}

CoreError entry_write_error(bool direct, const std::string& cause) {
  return CoreError::Io(
      std::string(direct ? "Failed to write content to archive: " : "Failed to write file to archive: ") + cause);
}

// libzip drives this as a small state machine: open, read until 0 bytes, close, and free at the
// end. A failure is recorded twice, in the run as the CoreError that finish() reports and in the
// source as the code libzip asks for. The exact text would be lost if only the second were set.
zip_int64_t pack_callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* source = static_cast<PackSource*>(state);
  PackRun& run = *source->run;
  switch (command) {
    case ZIP_SOURCE_OPEN: {
      // Non-blocking, so that a file swapped for a FIFO since it was listed cannot stall the run.
      auto file = files::RegularFile::open(source->path);
      if (!file) {
        run.fail(source->open_error(file.error()));
        zip_error_set(&source->error, ZIP_ER_OPEN, 0);
        return -1;
      }
      // Ownership of the descriptor passes to the PackSource, so it outlives the local `file` and
      // is closed by the close command or the destructor.
      source->fd = file->release();
      // Takes the bytes of an earlier pass back out before counting again. If a 500-byte file had
      // been read once in a run totalling 1200, the total drops to 700 and returns to 1200 after
      // the second pass; without this it would reach 1700 and could trip the size cap wrongly.
      run.total_bytes -= run.entry_bytes[source->index];  // libzip may read a source again
      run.entry_bytes[source->index] = 0;
      return 0;
    }
    case ZIP_SOURCE_READ: {
      // A short count is fine, as libzip asks again until it gets 0, which marks the end of the
      // file.
      ssize_t got;
      do got = ::read(source->fd, data, static_cast<std::size_t>(std::min<zip_uint64_t>(length, kChunkBytes)));
      while (got < 0 && errno == EINTR);
      if (got < 0) {
        // errno is saved first because building the message may overwrite it.
        const int error = errno;
        run.fail(source->read_error(os_error_text(error)));
        zip_error_set(&source->error, ZIP_ER_READ, error);
        return -1;
      }
      // Counted before the checks, so the reported figure includes the piece that crossed the
      // limit. Reaching a limit exactly is allowed; one byte more is refused.
      std::uint64_t& entry = run.entry_bytes[source->index];
      entry += static_cast<std::uint64_t>(got);
      run.total_bytes += static_cast<std::uint64_t>(got);
      // Files that grew after they were measured must still respect both limits.
      if (entry > kMaxEntryBytes) {
        run.fail(entry_write_error(source->direct(), too_large_entry_text(entry)));
        zip_error_set(&source->error, ZIP_ER_WRITE, 0);
        return -1;
      }
      if (run.total_bytes > kMaxVaultPayloadBytes) {
        run.fail(too_large_contents(run.total_bytes));
        zip_error_set(&source->error, ZIP_ER_WRITE, 0);
        return -1;
      }
      return got;
    }
    case ZIP_SOURCE_CLOSE:
      source->close_file();
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* facts = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &source->error);
      if (facts == nullptr) return -1;
      zip_stat_init(facts);
      // Only the size is declared. It is the one measured in ArchiveBuilder::add, not a fresh look
      // at the file, so libzip's ZIP64 decision rests on a value already checked against
      // kMaxEntryBytes.
      facts->valid = ZIP_STAT_SIZE;
      facts->size = source->size;
      return sizeof(*facts);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&source->error, data, length);
    case ZIP_SOURCE_FREE:
      // The state is gone after this command. Once zip_source_function has succeeded, this is the
      // one place that deletes it; other code must go through zip_source_free or discard the
      // archive.
      delete source;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      // The commands announced here must match the cases above; the -1 ends the argument list.
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// An empty ZIP archive: the end-of-central-directory record alone. libzip writes nothing at
// all for an archive without entries.
constexpr std::array<std::uint8_t, 22> kEmptyZip{0x50, 0x4b, 0x05, 0x06};

// The in-memory archive being built.
class ArchiveBuilder {
 public:
  ArchiveBuilder() {
    zip_error_init(&error_);
    // The same time for every entry.
    const util::DosTime now = util::dos_time_now_utc();
    dos_time_ = now.time;
    dos_date_ = now.date;
  }
  ArchiveBuilder(const ArchiveBuilder&) = delete;
  ArchiveBuilder& operator=(const ArchiveBuilder&) = delete;
  ~ArchiveBuilder() {
    // The archive goes first: discarding it frees the pack sources and drops its own reference to
    // memory_. The second call then drops the reference kept in start(). If opening failed there,
    // archive_ is null and memory_ still has its single original reference, so the same two lines
    // fit that case too.
    if (archive_ != nullptr) zip_discard(archive_);
    if (memory_ != nullptr) zip_source_free(memory_);
    zip_error_fini(&error_);
  }

  // Must succeed before add(), finish() or stream(), which use archive_ and memory_ without
  // checking them for null.
  CoreResult<void> start() {
    memory_ = zip_source_buffer_create(nullptr, 0, 0, &error_);
    if (memory_ == nullptr)
      return std::unexpected(CoreError::Archive("Failed to finalize archive: " + zip_text(&error_)));
    // The source starts without any data, so ZIP_CREATE is needed to accept it as a new archive.
    archive_ = zip_open_from_source(memory_, ZIP_CREATE | ZIP_TRUNCATE, &error_);
    if (archive_ == nullptr)
      return std::unexpected(CoreError::Archive("Failed to finalize archive: " + zip_text(&error_)));
    zip_source_keep(memory_);  // the archive's bytes are read from it after zip_close
    return {};
  }

  // Adds one file entry. `source_text` is the source as given for a file given directly, empty
  // for a file found in a folder; it chooses the error texts. The file is measured and opened
  // now, so that its faults are reported in source order; its bytes are read at finish().
  CoreResult<void> add(const std::string& path, const std::string& name, const std::string& source_text) {
    const bool direct = !source_text.empty();
    auto file = files::RegularFile::open(path);
    if (!file) {
      if (direct)
        return std::unexpected(CoreError::Io("Failed to open source file '" + source_text + "': " + file.error()));
      return std::unexpected(CoreError::Io("Failed to read file: " + file.error()));
    }
    // The size is taken from the opened descriptor, not by the path again, so it belongs to the
    // file just opened. The callback opens the path anew at finish(), which is why it counts the
    // bytes it really delivers.
    struct stat facts {};
    if (::fstat(file->fd(), &facts) != 0) {
      const std::string cause = os_error_text(errno);
      if (direct) return std::unexpected(CoreError::Io("Failed to read source file '" + source_text + "': " + cause));
      return std::unexpected(CoreError::Io("Failed to read file: " + cause));
    }
    const auto size = static_cast<std::uint64_t>(facts.st_size);
    // No ZIP64: libzip would switch to it by itself for an entry this large.
    if (size > kMaxEntryBytes) return std::unexpected(entry_write_error(direct, too_large_entry_text(size)));
    // The index is the slot about to be appended: the first file gets 0 while entry_bytes is still
    // empty. The push must follow before libzip can run the callback's open or read commands,
    // which index that slot.
    auto* state = new PackSource(&run_, run_.entry_bytes.size(), path, source_text, size);
    zip_source_t* source = zip_source_function(archive_, pack_callback, state);
    if (source == nullptr) {
      // No source exists yet to own the state, so it is deleted directly. From the next step on,
      // freeing the source deletes it through the callback, and a direct delete as well would free
      // it twice.
      delete state;
      return std::unexpected(
          CoreError::Archive("Failed to add file to archive: " + std::string(zip_strerror(archive_))));
    }
    run_.entry_bytes.push_back(0);
    // Without an overwrite flag libzip refuses a name already in the archive. Giving a/x.txt and
    // b/x.txt directly maps both to "x.txt", so the second one fails here and ends the creation.
    const zip_int64_t index = zip_file_add(archive_, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      return std::unexpected(
          CoreError::Archive("Failed to add file to archive: " + std::string(zip_strerror(archive_))));
    }
    const auto at = static_cast<zip_uint64_t>(index);
    // The upper 16 bits of the external attributes carry the Unix mode: 0100644 is a regular file
    // with rw-r--r--, whatever the source's own permissions were. The 0 after ZIP_CM_DEFLATE
    // selects the default compression level.
    if (zip_set_file_compression(archive_, at, ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_dostime(archive_, at, dos_time_, dos_date_, 0) != 0 ||
        zip_file_set_external_attributes(archive_, at, 0, ZIP_OPSYS_UNIX, 0100644u << 16) != 0) {
      return std::unexpected(
          CoreError::Archive("Failed to add file to archive: " + std::string(zip_strerror(archive_))));
    }
    // Counted after every step has succeeded, so the totals cover complete entries. This sum is of
    // measured sizes; bytes_read() gives what was actually delivered.
    declared_bytes_ += size;
    ++files_;
    return {};
  }

  std::uint64_t declared_bytes() const { return declared_bytes_; }
  std::uint64_t files() const { return files_; }
  std::uint64_t bytes_read() const { return run_.total_bytes; }

  // Writes the archive (reading every file now); its size in bytes.
  CoreResult<std::uint64_t> finish() {
    // On success zip_close frees the archive, on failure it leaves it open. That is why archive_
    // may still be asked for its error text below and is set to null only after success, so that
    // the destructor does not discard it again.
    const int closed = zip_close(archive_);
    if (closed != 0) {
      // The callback's own failure names the real cause, for instance a file that vanished;
      // libzip's text is the fallback for faults of its own.
      if (run_.failure) return std::unexpected(std::move(*run_.failure));
      return std::unexpected(CoreError::Archive("Failed to finalize archive: " + std::string(zip_strerror(archive_))));
    }
    archive_ = nullptr;
    if (run_.failure) return std::unexpected(std::move(*run_.failure));
    zip_stat_t facts;
    zip_stat_init(&facts);
    if (zip_source_stat(memory_, &facts) != 0 || (facts.valid & ZIP_STAT_SIZE) == 0) {
      return std::unexpected(CoreError::Archive("Failed to finalize archive: " + zip_text(zip_source_error(memory_))));
    }
    size_ = facts.size;
    // Size 0 means no entries were added, for example when the sources were empty folders. The
    // length of kEmptyZip is used instead, so that the caller's payload length agrees with what
    // stream() hands out.
    empty_ = size_ == 0;
    if (empty_) size_ = kEmptyZip.size();
    return size_;
  }

  // Hands the finished archive out in pieces of at most kChunkBytes.
  template <class Sink>
  CoreResult<void> stream(Sink&& sink) {
    std::vector<std::uint8_t> chunk(kChunkBytes);
    // memory_ holds nothing in this case, so it is not opened; the 22 bytes go out as one piece.
    if (empty_) return sink(std::span<const std::uint8_t>(kEmptyZip));
    if (zip_source_open(memory_) != 0) {
      return std::unexpected(CoreError::Archive("Failed to finalize archive: " + zip_text(zip_source_error(memory_))));
    }
    std::uint64_t done = 0;
    CoreResult<void> outcome;
    while (done < size_) {
      const zip_int64_t got = zip_source_read(memory_, chunk.data(), chunk.size());
      // Both an error and an early end stop the run. The payload length has been written to the
      // vault before streaming begins, so delivering fewer than size_ bytes would leave that field
      // wrong.
      if (got <= 0) {
        outcome = std::unexpected(CoreError::Archive(
            "Failed to finalize archive: " + (got < 0 ? zip_text(zip_source_error(memory_)) : "short archive")));
        break;
      }
      done += static_cast<std::uint64_t>(got);
      // A refusal by the sink leaves the loop instead of returning, so that the source is still
      // closed and the chunk, which held unencrypted archive bytes, is still wiped.
      if (outcome = sink(std::span<const std::uint8_t>(chunk).first(static_cast<std::size_t>(got))); !outcome) break;
    }
    zip_source_close(memory_);
    wipe(chunk);
    return outcome;
  }

 private:
  // Serves the calls made before archive_ exists; later faults are read from archive_ or memory_.
  zip_error_t error_;
  zip_source_t* memory_ = nullptr;
  zip_t* archive_ = nullptr;
  PackRun run_;
  std::uint16_t dos_time_ = 0;
  std::uint16_t dos_date_ = 0;
  std::uint64_t declared_bytes_ = 0;
  std::uint64_t files_ = 0;
  std::uint64_t size_ = 0;
  bool empty_ = false;
};

// The lexical last component of a path; nullopt for a path without a name ("/", ".", "..").
std::optional<std::string> own_name(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // "docs/a.txt" gives "a.txt" and "docs/" gives "docs". The trimming above leaves at least one
  // character, so "/" arrives here whole and has an empty file name.
  std::string name = fs::path(std::string(path)).filename().native();
  if (name.empty() || name == "." || name == ".." || name == "/") return std::nullopt;
  return name;
}

// The folder's base: its parent, or the folder itself when it has none.
std::string base_of(std::string_view folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  const fs::path path{std::string(folder)};
  if (!path.has_relative_path()) return path.string();  // "/" is its own base
  // The base is what gets stripped from the walked paths. "photos/2024/" gives "photos", so its
  // entries begin with "2024/"; plain "photos" gives an empty base, nothing is stripped, and the
  // entries begin with "photos/".
  return path.parent_path().string();
}

// The vault's missing folders, made at the output's normalised path (so that a ".." through a
// folder that does not exist yet leaves no folder behind); removed again if the run fails.
CoreResult<files::MadeFolders> create_parent_folder(const files::OutputGuard& guard) {
  auto made = guard.make_parent_folders();
  if (!made) return std::unexpected(CoreError::Io("Failed to create destination dir: " + os_error_text(made.error())));
  return std::move(*made);
}

bool names_regular_file(const std::string& path) {
  // Checked before stat, which would see a path only up to a NUL byte. stat follows links, so a
  // link to a regular file passes; a missing or unreachable path gives false, which the callers
  // report as not found.
  if (!files::check_path(path)) return false;
  struct stat facts {};
  return ::stat(path.c_str(), &facts) == 0 && S_ISREG(facts.st_mode);
}

}  // namespace

PlainBuffer& PlainBuffer::operator=(PlainBuffer&& other) noexcept {
  if (this != &other) {
    // The old contents are wiped before the move, as the vector would otherwise release them
    // unwiped. The self-assignment test keeps that wipe from destroying the value being assigned,
    // and clearing the other side leaves it definitely empty.
    wipe(bytes_);
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

// ---- Format pieces -------------------------------------------------------------------------

namespace detail {

std::vector<std::uint8_t> vault_header(CipherKind cipher, const KdfParams& params, std::span<const std::uint8_t> salt,
                                       std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> envelope) {
  // Field offsets: magic from 0, version at 9, cipher at 10, memory at 11, iterations at 15, lanes
  // at 19, salt at 23, nonce field at 39, envelope flag at 63. An envelope follows at
  // kVaultHeaderBytes. Both reading functions use these same numbers, and the whole result is
  // authenticated with the payload, so a change in any byte makes opening fail.
  std::vector<std::uint8_t> header(kVaultHeaderBytes + envelope.size(), 0);
  std::memcpy(header.data(), kVaultMagic.data(), kVaultMagic.size());
  header[9] = kVaultFormatVersion;
  header[10] = static_cast<std::uint8_t>(cipher);
  store_le32(header.data() + 11, params.memory_kib);
  store_le32(header.data() + 15, params.iterations);
  store_le32(header.data() + 19, params.lanes);
  std::memcpy(header.data() + 23, salt.data(), std::min(salt.size(), kSaltBytes));
  // A nonce shorter than the field leaves zeros behind it. Opening takes nonce_length() bytes from
  // the same offset, so the padding is not used as part of the nonce.
  std::memcpy(header.data() + 39, nonce.data(), std::min(nonce.size(), kNonceFieldBytes));
  header[63] = envelope.empty() ? 0 : 1;
  if (!envelope.empty()) std::memcpy(header.data() + kVaultHeaderBytes, envelope.data(), envelope.size());
  return header;
}

// Encrypts the vault's data key under a key derived from the phrase, so that the phrase opens the
// same payload as the passphrase without a second copy of the data. The envelope is always sealed
// with AES-256-GCM, whatever cipher the payload uses, and opening relies on that.
CoreResult<std::vector<std::uint8_t>> recovery_envelope(const SecretKey& data_key, std::string_view phrase) {
  auto kek = recovery_key_from_phrase(phrase);
  if (!kek) return std::unexpected(std::move(kek.error()));
  const auto filler = random_salt();
  const std::vector<std::uint8_t> nonce = random_nonce(CipherKind::Aes256Gcm);
  auto sealed = aead_encrypt(
      CipherKind::Aes256Gcm, *kek, nonce, data_key.bytes(),
      std::span(reinterpret_cast<const std::uint8_t*>(kRecoveryEnvelopeAad.data()), kRecoveryEnvelopeAad.size()));
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  std::vector<std::uint8_t> envelope(kEnvelopeFixedBytes, 0);
  // Opening takes no value from these random bytes, but they belong to the header passed as
  // associated data, so they must be kept exactly as written.
  std::memcpy(envelope.data(), filler.data(), filler.size());
  std::memcpy(envelope.data() + kEnvelopeNonceOffset, nonce.data(), nonce.size());
  store_le32(envelope.data() + kEnvelopeLengthOffset, static_cast<std::uint32_t>(sealed->size()));
  envelope.insert(envelope.end(), sealed->begin(), sealed->end());
  return envelope;
}

// Builds a whole vault in memory in the layout create_vault_job writes piecewise: header,
// envelope, 8-byte length, ciphertext, tag. A change to the order or to the associated data has to
// be made in both.
CoreResult<std::vector<std::uint8_t>> seal_vault_bytes(std::span<const std::uint8_t> archive,
                                                       std::string_view passphrase, CipherKind cipher,
                                                       const KdfParams& params,
                                                       std::optional<std::string_view> recovery_phrase) {
  const auto salt = random_salt();
  const std::vector<std::uint8_t> nonce = random_nonce(cipher);
  auto key = derive_key_argon2(passphrase, salt, params);
  if (!key) return std::unexpected(std::move(key.error()));
  std::vector<std::uint8_t> envelope;
  if (recovery_phrase) {
    auto made = recovery_envelope(*key, *recovery_phrase);
    if (!made) return std::unexpected(std::move(made.error()));
    envelope = std::move(*made);
  }
  std::vector<std::uint8_t> vault = vault_header(cipher, params, salt, nonce, envelope);
  // `vault` holds just the header and the envelope at this point, and that is the associated data.
  // The length is appended afterwards; opening passes the same bytes without the length, so
  // appending it earlier would break verification.
  auto sealed = aead_encrypt(cipher, *key, nonce, archive, vault);
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  std::array<std::uint8_t, 8> length{};
  store_le64(length.data(), sealed->size());
  vault.insert(vault.end(), length.begin(), length.end());
  vault.insert(vault.end(), sealed->begin(), sealed->end());
  return vault;
}

}  // namespace detail

// ---- Creation ------------------------------------------------------------------------------

CoreResult<void> collect_vault_sources(const std::string& folder, const std::string& base,
                                       std::vector<VaultSource>& list) {
  struct stat facts {};
  // Something that is not a reachable folder yields an empty list and success, not an error.
  if (!files::check_path(folder) || ::stat(folder.c_str(), &facts) != 0 || !S_ISDIR(facts.st_mode)) return {};
  files::WalkPolicy policy;
  policy.follow_links = true;
  const auto visit = [&](const files::WalkEntry& entry) -> CoreResult<files::WalkAction> {
    // Folders add no entry of their own, so an empty folder leaves no trace in the vault.
    if (entry.kind != files::EntryKind::File) return files::WalkAction::Continue;
    std::string_view relative = entry.path;
    if (!base.empty()) {
      // For base "/home/u" the path "/home/u/docs/a.txt" becomes "docs/a.txt". The slashes left
      // after the prefix are dropped too, so that the entry name is relative.
      if (!relative.starts_with(base)) return std::unexpected(CoreError::Io("Strip prefix error: prefix not found"));
      relative.remove_prefix(base.size());
      while (relative.starts_with('/')) relative.remove_prefix(1);
    }
    std::string name = text_of(relative);
    // Keeps the names to one separator. A file whose name contains a backslash, such as "a\b", is
    // therefore stored as "a/b".
    std::replace(name.begin(), name.end(), '\\', '/');
    // The path keeps its raw bytes for opening the file; only the entry name goes through the
    // lossy conversion.
    list.push_back({std::string(entry.path), std::move(name)});
    return files::WalkAction::Continue;
  };
  // Returning success tells the walk to go on, an error ends it. The starting folder has depth 0
  // and must open; below it only a folder that has disappeared is forgiven, while one that may not
  // be read still fails the creation.
  const auto failed = [](const files::WalkFailure& failure) -> CoreResult<void> {
    switch (failure.step) {
      case files::WalkStep::OpenFolder:
        // A folder that went away since it was listed is passed over like one never listed.
        if (failure.depth > 0 && (failure.error == ENOENT || failure.error == ENOTDIR)) return {};
        return std::unexpected(CoreError::Io(
            fmt::format("Failed to read dir {}: {}", text_of(failure.path), os_error_text(failure.error))));
      case files::WalkStep::ListFolder:
        return std::unexpected(CoreError::Io("Directory entry error: " + os_error_text(failure.error)));
      case files::WalkStep::ReadEntry:  // a dangling link, or an entry gone meanwhile
      case files::WalkStep::Name:
        return {};
    }
    return {};
  };
  return files::walk_tree(folder, policy, visit, failed);
}

// The steps run from cheap to costly: arguments, folders, measuring, packing in memory, key
// derivation, and last the output file. Problems with the sources are thus found before an output
// is created. Folders made for the output stay only if the end is reached.
CoreResult<VaultCreateReport> create_vault_job(const VaultCreateOptions& options) {
  const auto began = std::chrono::steady_clock::now();
  if (options.source_paths.empty()) {
    return std::unexpected(CoreError::Crypto("At least one source file or directory is required"));
  }
  // Trimming serves this test alone. The key is derived from the passphrase as given, so spaces
  // around it count and must be typed again when opening.
  if (util::trim_unicode_space(options.passphrase).empty()) {
    return std::unexpected(CoreError::Crypto("Vault passphrase cannot be empty"));
  }
  // Cut at a NUL byte, a path would name another file: refused before anything is touched.
  for (const std::string& source : options.source_paths) {
    if (auto valid = files::check_path(source); !valid) {
      return std::unexpected(CoreError::from_errno(valid.error(), "Failed to open source file '" + text_of(source) + "': "));
    }
  }
  if (auto valid = files::check_path(options.output_vault_path); !valid) {
    return std::unexpected(CoreError::from_errno(valid.error(), "Failed to create vault file: "));
  }
  auto output_guard = files::OutputGuard::make(options.output_vault_path);
  if (!output_guard)
    return std::unexpected(CoreError::Io("Failed to create vault file: " + os_error_text(output_guard.error())));
  auto made_folders = create_parent_folder(*output_guard);
  if (!made_folders) return std::unexpected(std::move(made_folders.error()));

  ArchiveBuilder builder;
  if (auto started = builder.start(); !started) return std::unexpected(std::move(started.error()));
  for (const std::string& source : options.source_paths) {
    struct stat facts {};
    if (!files::check_path(source) || ::stat(source.c_str(), &facts) != 0) {
      return std::unexpected(CoreError::NotFound("Source path does not exist: " + text_of(source)));
    }
    if (S_ISREG(facts.st_mode)) {
      const auto name = own_name(source);
      // A directly given file must have a valid UTF-8 name and is refused otherwise, unlike files
      // found in folders, whose names are converted lossily.
      if (!name || !util::is_valid_utf8(*name)) {
        return std::unexpected(CoreError::Crypto("Invalid filename: " + text_of(source)));
      }
      if (auto added = builder.add(source, *name, text_of(source)); !added)
        return std::unexpected(std::move(added.error()));
    } else if (S_ISDIR(facts.st_mode)) {
      std::vector<VaultSource> files;
      if (auto walked = collect_vault_sources(source, base_of(source), files); !walked) {
        return std::unexpected(std::move(walked.error()));
      }
      for (const VaultSource& file : files) {
        if (auto added = builder.add(file.path, file.entry_name, {}); !added) {
          return std::unexpected(std::move(added.error()));
        }
      }
    }
    // Anything else (a FIFO, a socket, a device) is passed over.
  }
  // Refused on the files' sizes before any of them is read.
  if (builder.declared_bytes() > kMaxVaultPayloadBytes)
    return std::unexpected(too_large_contents(builder.declared_bytes()));

  auto archive_size = builder.finish();
  if (!archive_size) return std::unexpected(std::move(archive_size.error()));
  // The length field counts ciphertext and tag together, as open_payload expects. An archive
  // exactly at the cap is therefore refused by the next check, since the tag takes it over.
  const std::uint64_t payload_length = *archive_size + kTagBytes;
  // Every vault written must open again under the same cap.
  if (payload_length > kMaxVaultPayloadBytes) return std::unexpected(too_large_payload(payload_length));

  const KdfParams params = kWrittenKdfParams;
  // Salt and nonce are drawn afresh for each vault. Reusing a nonce under the same key would break
  // the guarantees of an AEAD cipher.
  const auto salt = random_salt();
  const CipherKind cipher = cipher_id_from_name(options.cipher);
  const std::vector<std::uint8_t> nonce = random_nonce(cipher);
  auto key = derive_key_argon2(options.passphrase, salt, params);
  if (!key) return std::unexpected(std::move(key.error()));

  std::optional<std::string> phrase;
  std::vector<std::uint8_t> envelope;
  if (options.generate_recovery_phrase) {
    auto made_phrase = new_recovery_phrase();
    if (!made_phrase) return std::unexpected(std::move(made_phrase.error()));
    phrase = std::move(*made_phrase);
    // What the envelope seals is the passphrase-derived key itself, so the phrase needs neither
    // the passphrase nor the Argon2 parameters to reach it.
    auto made = detail::recovery_envelope(*key, *phrase);
    if (!made) {
      // PhraseGuard does not exist yet, so this return has to wipe the phrase itself.
      wipe(*phrase);
      return std::unexpected(std::move(made.error()));
    }
    envelope = std::move(*made);
  }
  const std::vector<std::uint8_t> header = detail::vault_header(cipher, params, salt, nonce, envelope);
  // The phrase is wiped on every failure below; on success it travels in the report only.
  struct PhraseGuard {
    std::optional<std::string>& phrase;
    bool keep = false;
    ~PhraseGuard() {
      if (!keep && phrase) wipe(*phrase);
    }
  } guard{phrase};

  // The header is bound as associated data here, so it must already contain the envelope and its
  // flag and must not change afterwards.
  auto sealer = AeadSealer::start(cipher, *key, nonce, header);
  if (!sealer) return std::unexpected(std::move(sealer.error()));
  files::OutputOptions output_options = vault_output_options();
  // The options borrow the guard by pointer. output_guard is declared earlier in this function, so
  // it outlives the output.
  output_options.guard = &*output_guard;
  auto output = files::AtomicOutput::create(output_guard->path(), output_options);
  if (!output) return std::unexpected(CoreError::Io("Failed to create vault file: " + os_error_text(output.error())));
  const auto io_error = [](std::string_view context, int error) {
    return std::unexpected(CoreError::Io(fmt::format("{}: {}", context, os_error_text(error))));
  };
  if (auto w = output->write(header.data(), header.size()); !w) return io_error("Failed to write vault header", w.error());
  std::array<std::uint8_t, 8> length_field{};
  // Written ahead of the ciphertext it describes. This works because the archive's size is known
  // after finish() and sealing adds nothing but the tag.
  store_le64(length_field.data(), payload_length);
  if (auto w = output->write(length_field.data(), length_field.size()); !w)
    return io_error("Failed to write vault length", w.error());

  std::vector<std::uint8_t> sealed(kChunkBytes);
  auto streamed = builder.stream([&](std::span<const std::uint8_t> piece) -> CoreResult<void> {
    // A piece holds at most kChunkBytes, so it fits `sealed`. The sealer keeps its state between
    // calls, so the pieces have to arrive once and in order.
    if (auto step = sealer->update(piece, std::span(sealed).first(piece.size())); !step) return step;
    if (auto w = output->write(sealed.data(), piece.size()); !w) {
      return std::unexpected(CoreError::Io("Failed to write vault ciphertext: " + os_error_text(w.error())));
    }
    return {};
  });
  if (!streamed) return std::unexpected(std::move(streamed.error()));
  // Can be taken only after the last piece, as the tag covers all of them.
  auto tag = sealer->finish();
  if (!tag) return std::unexpected(std::move(tag.error()));
  if (auto w = output->write(tag->data(), tag->size()); !w) return io_error("Failed to write vault ciphertext", w.error());
  std::uint64_t vault_size = output->size().value_or(0);
  // If the size cannot be read, it is computed from the parts written: header with envelope, the 8
  // length bytes, and ciphertext with tag.
  if (vault_size == 0) vault_size = header.size() + length_field.size() + payload_length;
  if (auto c = output->commit(vault_commit_options()); !c) return io_error("Failed to write vault ciphertext", c.error());
  // Only after the commit has succeeded; keeping the folders earlier would leave them behind when
  // it fails.
  made_folders->keep();

  VaultCreateReport report;
  report.vault_path = text_of(options.output_vault_path);
  report.total_files = builder.files();
  // The bytes really read, which differ from the measured sizes if a file changed in between.
  report.plaintext_bytes = builder.bytes_read();
  report.vault_size_bytes = vault_size;
  // Set before the phrase moves into the report, so the guard leaves it alone when the function
  // returns.
  guard.keep = true;
  report.bip39_recovery_phrase = std::move(phrase);
  report.duration_ms = util::elapsed_ms(began);
  return report;
}

// ---- Opening -------------------------------------------------------------------------------

CoreResult<OpenedVault> open_vault_container(int fd, std::string_view secret) {
  VaultReader file(fd);
  // This vector grows to hold the envelope and is later passed whole as associated data, so it
  // must keep the exact bytes read from the file, including fields that are not interpreted.
  std::vector<std::uint8_t> header(kVaultHeaderBytes);
  // Magic and version come first and on their own: a file that is too short or of another kind
  // gets a message about the container, not a general read error.
  if (auto fault = file.read(header.data(), 10))
    return std::unexpected(CoreError::Crypto("Failed to read vault magic: " + *fault));
  if (std::memcmp(header.data(), kVaultMagic.data(), kVaultMagic.size()) != 0 || header[9] != kVaultFormatVersion) {
    return std::unexpected(CoreError::Crypto("Invalid vault container header"));
  }
  const auto read_error = [](const std::string& cause) {
    return std::unexpected(CoreError::Io("Read error: " + cause));
  };
  if (auto fault = file.read(header.data() + 10, 1)) return read_error(*fault);
  auto cipher = cipher_from_id(header[10]);
  if (!cipher) return std::unexpected(std::move(cipher.error()));
  if (auto fault = file.read(header.data() + 11, kVaultHeaderBytes - 11)) return read_error(*fault);
  const KdfParams params{load_le32(header.data() + 11), load_le32(header.data() + 15), load_le32(header.data() + 19)};
  const bool has_envelope = header[63] == 1;  // any other flag value means none

  std::size_t envelope_at = 0;
  std::uint32_t sealed_key_length = 0;
  if (has_envelope) {
    envelope_at = header.size();
    header.resize(header.size() + kEnvelopeFixedBytes);
    if (auto fault = file.read(header.data() + envelope_at, kEnvelopeFixedBytes)) return read_error(*fault);
    sealed_key_length = load_le32(header.data() + envelope_at + kEnvelopeLengthOffset);
    // Both checks precede the resize, so a damaged length cannot request more memory than the file
    // has bytes or the cap permits.
    if (sealed_key_length > file.remaining()) return read_error(std::string(kShortReadText));
    if (sealed_key_length > kMaxVaultPayloadBytes) return std::unexpected(too_large_payload(sealed_key_length));
    const std::size_t at = header.size();
    header.resize(at + sealed_key_length);
    if (auto fault = file.read(header.data() + at, sealed_key_length)) return read_error(*fault);
  }

  std::array<std::uint8_t, 8> length_field{};
  if (auto fault = file.read(length_field.data(), length_field.size())) return read_error(*fault);
  const std::uint64_t payload_length = load_le64(length_field.data());
  // A length larger than the rest of the file is reported as a short read, without reserving
  // anything. Bytes after the declared payload are not looked at.
  if (payload_length > file.remaining()) return read_error(std::string(kShortReadText));
  if (payload_length > kMaxVaultPayloadBytes) return std::unexpected(too_large_payload(payload_length));
  const std::uint64_t payload_at = file.position();

  // Spans into `header` are made from here on, after its last resize; one taken earlier could
  // point at memory the vector has released.
  const std::span<const std::uint8_t> payload_nonce(header.data() + 39, nonce_length(*cipher));
  // The phrase path comes first because its words can be recognised by count. A passphrase that
  // happens to have 12 or 24 words still works: the envelope does not open with it and control
  // falls through to the derivation below.
  if (has_envelope && looks_like_phrase(secret)) {
    // Any failure here is dropped without a message; the text is then tried as the passphrase.
    if (auto kek = recovery_key_from_phrase(secret)) {
      const std::span<const std::uint8_t> envelope_nonce(header.data() + envelope_at + kEnvelopeNonceOffset, 12);
      const std::span<const std::uint8_t> sealed_key(header.data() + envelope_at + kEnvelopeFixedBytes,
                                                     sealed_key_length);
      auto opened = aead_decrypt(
          CipherKind::Aes256Gcm, *kek, envelope_nonce, sealed_key,
          std::span(reinterpret_cast<const std::uint8_t*>(kRecoveryEnvelopeAad.data()), kRecoveryEnvelopeAad.size()));
      // The size has to be checked before the fixed-size span is built, which would otherwise
      // reach past a shorter plaintext.
      if (opened && opened->size() == kKeyBytes) {
        const SecretKey data_key =
            SecretKey::from_bytes(std::span<const std::uint8_t, kKeyBytes>(opened->data(), kKeyBytes));
        // The SecretKey now holds the key, so the loose copy is erased before the long payload
        // read.
        wipe(*opened);
        auto plain = open_payload(file, payload_at, payload_length, *cipher, data_key, payload_nonce, header);
        if (plain) return OpenedVault{std::move(*plain), *cipher};
      }
      // Reached when the opened key had the wrong size or the payload did not open with it. After
      // the wipe above this one merely repeats it.
      if (opened) wipe(*opened);
    }
  }

  // The parameters come from the vault, not from kWrittenKdfParams, so vaults made with other
  // settings still open after those defaults change.
  auto key = derive_key_argon2(secret, std::span(header.data() + 23, kSaltBytes), params);
  if (!key) return std::unexpected(std::move(key.error()));
  auto plain = open_payload(file, payload_at, payload_length, *cipher, *key, payload_nonce, header);
  if (!plain) return std::unexpected(std::move(plain.error()));
  return OpenedVault{std::move(*plain), *cipher};
}

// ---- Inspection ----------------------------------------------------------------------------

CoreResult<VaultInspection> inspect_vault_job(const std::string& vault_path, const std::optional<std::string>& secret) {
  if (auto valid = files::check_path(vault_path); !valid) {
    return std::unexpected(CoreError::from_errno(valid.error(), "Failed to open vault file: "));
  }
  if (!names_regular_file(vault_path)) {
    return std::unexpected(CoreError::NotFound("Vault file not found: " + text_of(vault_path)));
  }
  auto opened = files::RegularFile::open(vault_path);
  if (!opened) return std::unexpected(CoreError::Io("Failed to open vault file: " + opened.error()));
  // Reads the public fields in small steps so that a truncated header names the field where it
  // ended. Without a secret the work stops after these fields; nothing is derived or decrypted.
  VaultReader file(opened->fd());

  std::array<std::uint8_t, kVaultHeaderBytes> header{};
  if (auto fault = file.read(header.data(), 10))
    return std::unexpected(CoreError::Crypto("Failed to read vault magic: " + *fault));
  if (std::memcmp(header.data(), kVaultMagic.data(), kVaultMagic.size()) != 0 || header[9] != kVaultFormatVersion) {
    return std::unexpected(CoreError::Crypto("Invalid vault container header or unsupported version"));
  }
  const auto io_error = [](std::string_view context, const std::string& cause) {
    return std::unexpected(CoreError::Io(fmt::format("{}: {}", context, cause)));
  };
  if (auto fault = file.read(header.data() + 10, 1)) return io_error("Failed to read cipher byte", *fault);
  auto cipher = cipher_from_id(header[10]);
  if (!cipher) return std::unexpected(std::move(cipher.error()));
  // Twelve bytes are the three 32-bit values at 11, 15 and 19.
  if (auto fault = file.read(header.data() + 11, 12)) return io_error("Failed to read KDF params", *fault);
  if (auto fault = file.read(header.data() + 23, kSaltBytes)) return io_error("Failed to read salt", *fault);
  if (auto fault = file.read(header.data() + 39, kNonceFieldBytes)) return io_error("Failed to read nonce", *fault);
  if (auto fault = file.read(header.data() + 63, 1)) return io_error("Failed to read recovery flag", *fault);

  VaultInspection inspection;
  inspection.vault_path = text_of(vault_path);
  inspection.version = kVaultFormatVersion;
  inspection.cipher = std::string(cipher_name(*cipher));
  inspection.argon2_memory_kib = load_le32(header.data() + 11);
  inspection.argon2_iterations = load_le32(header.data() + 15);
  inspection.salt_hex = hex_encode(std::span(header.data() + 23, kSaltBytes));
  inspection.total_vault_bytes = file.size();

  // A blank secret counts as none and gives the locked view instead of an authentication error.
  if (secret && !util::trim_unicode_space(*secret).empty()) {
    // Parses the header again from byte 0 through its own reader; the reads above did not move the
    // descriptor.
    auto vault = open_vault_container(opened->fd(), *secret);
    if (!vault) return std::unexpected(std::move(vault.error()));
    auto archive = open_archive(vault->archive);
    if (!archive) return std::unexpected(CoreError::Archive("Corrupted decrypted vault payload: " + archive.error()));
    std::vector<VaultFileEntry> files;
    std::uint64_t total = 0;
    const zip_int64_t count = zip_get_num_entries(archive->get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
      zip_stat_t facts;
      zip_stat_init(&facts);
      if (zip_stat_index(archive->get(), static_cast<zip_uint64_t>(i), 0, &facts) != 0) {
        return std::unexpected(
            CoreError::Archive("Archive entry read error: " + std::string(zip_strerror(archive->get()))));
      }
      auto name = entry_name(facts);
      if (!name) return std::unexpected(CoreError::Archive("Archive entry read error: entry has no name"));
      // Folder entries are left out of the list and of both totals.
      if (names_folder(*name)) continue;
      // An entry whose size libzip does not know is listed with 0 bytes.
      const std::uint64_t size = (facts.valid & ZIP_STAT_SIZE) ? facts.size : 0;
      files.push_back({std::move(*name), size, true});
      total += size;
    }
    // Set after the whole directory has been read, so an unlocked report is never a partial list.
    inspection.is_unlocked = true;
    inspection.total_files = files.size();
    inspection.total_plaintext_bytes = total;
    inspection.files = std::move(files);
  }
  return inspection;
}

// ---- Unlock --------------------------------------------------------------------------------

CoreResult<VaultUnlockReport> unlock_vault_job(const VaultUnlockOptions& options, VaultUnlockEffects* effects) {
  VaultUnlockEffects ignored;
  VaultUnlockEffects& noted = effects != nullptr ? *effects : ignored;
  // Cleared at the start and filled in as things happen. When a later step fails, the caller can
  // still see which folders and files this run had already made or replaced.
  noted = {};
  const auto began = std::chrono::steady_clock::now();
  if (auto valid = files::check_path(options.vault_path); !valid) {
    return std::unexpected(CoreError::from_errno(valid.error(), "Failed to open vault file: "));
  }
  if (!names_regular_file(options.vault_path)) {
    return std::unexpected(CoreError::NotFound("Vault file not found: " + text_of(options.vault_path)));
  }
  // The folder is made where its normalised path says: a ".." through a folder that does not
  // exist yet makes no folder on the way.
  auto destination = files::normalize_output_folder(options.destination_dir);
  if (!destination) return std::unexpected(CoreError::Io("Failed to create destination dir: " + os_error_text(destination.error())));
  {
    std::error_code code;
    // create_directories gives false when the folder was already there. The folder is made before
    // the vault is opened, so it can exist even after a wrong passphrase; this flag tells the
    // caller whether this run made it.
    noted.destination_created = fs::create_directories(*destination, code);
    if (code) return std::unexpected(CoreError::Io("Failed to create destination dir: " + os_error_text(code.value())));
  }
  auto opened = files::RegularFile::open(options.vault_path);
  if (!opened) return std::unexpected(CoreError::Io("Failed to open vault file: " + opened.error()));
  auto vault = open_vault_container(opened->fd(), options.passphrase_or_recovery_phrase);
  if (!vault) return std::unexpected(std::move(vault.error()));
  // The archive reads from vault->archive without copying it. It is declared later and therefore
  // destroyed first, which keeps the buffer alive for as long as libzip needs it.
  auto archive = open_archive(vault->archive);
  if (!archive) return std::unexpected(CoreError::Archive("Invalid decrypted zip archive: " + archive.error()));

  files::DestinationTree tree(*destination);
  // make_folders, with the folders it made noted (only when asked: each costs a look; the
  // folder made last, where the next files mostly go, is not looked at again).
  std::vector<std::string> made_last;
  const auto make_folders = [&](const std::vector<std::string>& folder) -> files::Errno<void> {
    if (effects == nullptr || folder == made_last) return tree.make_folders(folder);
    // Finds the first missing level, and everything below it must be missing too. For {a, b, c}
    // with only "a" present, the look at two levels finds nothing and missing_from becomes 1. The
    // initial value, the folder's depth, means that nothing is missing.
    std::size_t missing_from = folder.size();
    for (std::size_t n = 1; n <= folder.size(); ++n) {
      if (tree.look({folder.begin(), folder.begin() + static_cast<std::ptrdiff_t>(n)}).kind ==
          files::TargetFacts::Kind::Absent) {
        missing_from = n - 1;
        break;
      }
    }
    // The result is held back until the folders have been noted, because a failure halfway may
    // already have made some of them.
    auto made = tree.make_folders(folder);
    std::string relative;
    for (std::size_t n = 0; n < folder.size(); ++n) {
      relative += (n == 0 ? "" : "/") + folder[n];
      // Looks again instead of assuming success. In the example "a/b" and "a/b/c" are noted if
      // they now exist, and "a" is not, as it was there before.
      if (n >= missing_from && tree.look({folder.begin(), folder.begin() + static_cast<std::ptrdiff_t>(n + 1)}).kind ==
                                   files::TargetFacts::Kind::Folder) {
        noted.folders_created.push_back(relative);
      }
    }
    // Remembered only on success; otherwise a repeated request would take the shortcut and its
    // folders would go unnoted.
    if (made) made_last = folder;
    return made;
  };
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::vector<std::uint8_t> chunk(kChunkBytes);
  // Erases the decrypted bytes in the buffer on every way out of the function, including the error
  // returns inside the loop.
  struct ChunkWipe {
    std::vector<std::uint8_t>& bytes;
    ~ChunkWipe() { wipe(bytes); }
  } chunk_wipe{chunk};
  const zip_int64_t count = zip_get_num_entries(archive->get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t facts;
    zip_stat_init(&facts);
    if (zip_stat_index(archive->get(), index, 0, &facts) != 0) {
      return std::unexpected(
          CoreError::Archive("Failed to read archive entry: " + std::string(zip_strerror(archive->get()))));
    }
    auto name = entry_name(facts);
    if (!name) return std::unexpected(CoreError::Archive("Failed to read archive entry: entry has no name"));
    // The name comes from the archive, so it is resolved before anything is created for this
    // entry. A refused name ends the whole run; entries extracted before it stay in place.
    auto target = archives::resolve_entry_path_in_sandbox(*destination, *name);
    if (!target) return std::unexpected(std::move(target.error()));
    const std::vector<std::string> components = tree.components_of(*target);

    if (names_folder(*name)) {
      if (auto made = make_folders(components); !made) {
        return std::unexpected(CoreError::Io("Failed to create directory: " + os_error_text(made.error())));
      }
      continue;
    }
    if (!components.empty()) {
      // All components but the last. For a file at the top level this is empty.
      const std::vector<std::string> parent(components.begin(), components.end() - 1);
      if (auto made = make_folders(parent); !made) {
        return std::unexpected(CoreError::Io("Failed to create parent dir: " + os_error_text(made.error())));
      }
    }
    zip_file_t* entry = zip_fopen_index(archive->get(), index, 0);
    if (entry == nullptr) {
      return std::unexpected(
          CoreError::Archive("Failed to read archive entry: " + std::string(zip_strerror(archive->get()))));
    }
    const std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> entry_guard(entry, zip_fclose);
    // Has to be asked before the new file is started and committed, after which the answer would
    // no longer describe the earlier state. If the look fails, the target is treated as absent.
    const bool replacing = tree.exists(components).value_or(false);
    auto pending = tree.start_file(components);
    if (!pending)
      return std::unexpected(CoreError::Io("Failed to create extracted file: " + os_error_text(pending.error())));
    std::uint64_t copied = 0;
    while (true) {
      const zip_int64_t got = zip_fread(entry, chunk.data(), chunk.size());
      // libzip also reports a checksum mismatch this way once the entry's data has been read.
      // Returning here leaves the pending file uncommitted.
      if (got < 0)
        return std::unexpected(
            CoreError::Io("Failed to write extracted file: " + std::string(zip_file_strerror(entry))));
      if (got == 0) break;
      if (auto written = pending->write(chunk.data(), static_cast<std::size_t>(got)); !written) {
        return std::unexpected(CoreError::Io("Failed to write extracted file: " + os_error_text(written.error())));
      }
      copied += static_cast<std::uint64_t>(got);
    }
    if (auto committed = pending->commit(true, replacing); !committed) {
      return std::unexpected(CoreError::Io("Failed to write extracted file: " + os_error_text(committed.error())));
    }
    // Noted after the commit, so a file whose extraction failed appears in neither list. The path
    // is relative to the destination, for example "docs/a.txt".
    if (effects != nullptr) {
      std::string relative;
      for (const auto& component : components) relative += (relative.empty() ? "" : "/") + component;
      (replacing ? noted.files_replaced : noted.files_written).push_back(std::move(relative));
    }
    ++files;
    bytes += copied;
  }

  VaultUnlockReport report;
  report.message = fmt::format("Successfully extracted {} files ({} bytes) from vault", files, bytes);
  // Reports the destination as the caller wrote it, not the normalised path the files were written
  // under.
  report.output_dir = text_of(options.destination_dir);
  report.extracted_files_count = files;
  report.total_bytes_extracted = bytes;
  report.duration_ms = util::elapsed_ms(began);
  return report;
}

}  // namespace corvane::vaults
