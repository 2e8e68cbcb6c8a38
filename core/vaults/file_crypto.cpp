// Single-file encryption and decryption, streamed through a pipeline of chunks (file_crypto.h).
//
// Encrypted file: magic "QRV_FILE_ENC", version 1, cipher byte, memory_kib, iterations, lanes
// (u32 LE), 16-byte salt, 24-byte nonce field (66 bytes: the associated data), the u64 LE
// ciphertext length, then the ciphertext and its 16-byte tag. The length field is not
// authenticated, which lets the encryptor write it last: the source is sealed exactly as far
// as it reads, like reading it whole would.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/files/files.h"
#include "core/util/byte_order.h"
#include "core/util/cores.h"
#include "core/util/text.h"
#include "core/util/time.h"
#include "core/vaults/aead.h"
#include "core/vaults/file_crypto.h"
#include "core/vaults/vault_output.h"
#include "core/vaults/vaults.h"

namespace corvane::vaults {
namespace {

namespace fs = std::filesystem;


bool is_regular_file(const std::string& path) {
  if (!files::check_path(path)) return false;
  struct stat facts {};
  return ::stat(path.c_str(), &facts) == 0 && S_ISREG(facts.st_mode);
}

using SameAsSource = CoreError (*)();

// The output guard's refusal in this module's words: the command's own same-path text for an
// output that is its source, else the texts the output's creation has always given.
CoreError refused_output(int error, SameAsSource same_as_source) {
  if (error == kOutputIsSource) return same_as_source();
  return CoreError::Io("Failed to create output file: " + os_error_text(error));
}

// The guard for the output against its source. An output that is the source is refused at
// once; the other faults of the path are kept for after the passphrase check, where the
// output's folders are made: what the output node is says "output file", what its existing
// folders are says "parent dir".
files::Errno<files::OutputGuard> guard_output(const std::string& output, const std::string& source) {
  return files::OutputGuard::make(output, {source});
}

CoreError guard_error(int error, SameAsSource same_as_source) {
  if (error == kOutputIsSource || error == EISDIR || error == kOutputNotRegularFile)
    return refused_output(error, same_as_source);
  return CoreError::Io("Failed to create parent dir: " + os_error_text(error));
}

// The output's missing folders, made at the normalised path; removed again if the run fails.
CoreResult<files::MadeFolders> make_parent(const files::OutputGuard& guard, SameAsSource same_as_source) {
  auto made = guard.make_parent_folders();
  if (!made) {
    if (made.error() == kOutputIsSource) return std::unexpected(same_as_source());
    return std::unexpected(CoreError::Io("Failed to create parent dir: " + os_error_text(made.error())));
  }
  return std::move(*made);
}

CoreResult<files::AtomicOutput> create_output(const files::OutputGuard& guard, SameAsSource same_as_source) {
  files::OutputOptions output_options = vault_output_options();
  output_options.guard = &guard;
  auto output = files::AtomicOutput::create(guard.path(), output_options);
  if (!output) return std::unexpected(refused_output(output.error(), same_as_source));
  return std::move(*output);
}

// Reads until `buffer` is full or the file ends: the byte count, or -1 with errno set.
ssize_t read_full(const files::RegularFile& file, std::uint8_t* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = file.read_some(buffer + done, size - done);
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

// Reads exactly `size` bytes: nothing, or the cause text (the short-read text at the end).
std::optional<std::string> read_exact(const files::RegularFile& file, std::uint8_t* buffer, std::size_t size) {
  const ssize_t got = read_full(file, buffer, size);
  if (got < 0) return os_error_text(errno);
  if (static_cast<std::size_t>(got) < size) return std::string(kShortReadText);
  return std::nullopt;
}

using util::load_le32;
using util::load_le64;
using util::store_le32;
using util::store_le64;

// The components of a path text as the same-path test compares them.
std::vector<std::string_view> path_components(std::string_view text) {
  std::vector<std::string_view> parts;
  const auto is_separator = [](char c) { return c == '/' || c == '\\'; };
  std::size_t at = 0;
  if (!text.empty() && is_separator(text[0])) parts.emplace_back("/");  // the root
  while (at < text.size()) {
    while (at < text.size() && is_separator(text[at])) ++at;
    const std::size_t start = at;
    while (at < text.size() && !is_separator(text[at])) ++at;
    if (at == start) break;
    const std::string_view part = text.substr(start, at - start);
    // "." counts only as the very first component of a relative path.
    if (part == "." && !parts.empty()) continue;
    if (part == "." && start != 0) continue;
    parts.push_back(part);
  }
  return parts;
}


// ---- The chunk pipeline ------------------------------------------------------------------

struct StreamChunk {
  PlainBuffer buffer;  // plaintext at some point of its way: wiped when the run ends
  std::size_t size = 0;
  std::uint64_t offset = 0;  // of its first byte in the message
  bool transformed = false;
};

// One run of the pipeline: the reader (the calling thread) takes free chunks, fills them in
// order and queues them for the workers and, in the same order, for the writer; workers
// transform queued chunks; the writer takes the oldest chunk once it is transformed, writes it
// and frees it. Every wait also ends on a failure, so the first failure stops every stage.
class ChunkPipeline {
 public:
  ChunkPipeline(AeadChunks& pass, const files::RegularFile& source, files::AtomicOutput& output,
                std::optional<std::uint64_t> exact, const StreamTuning& tuning)
      : pass_(pass), source_(source), output_(output), exact_(exact), chunk_bytes_(tuning.chunk_bytes) {
    if (chunk_bytes_ < 64 || chunk_bytes_ % 64 != 0) std::abort();  // a caller's programming error
    workers_ = 1;
    if (pass_.parallel()) {
      workers_ = tuning.workers != 0 ? tuning.workers : std::min<std::size_t>(util::usable_cores(), kMaxStreamWorkers);
    }
    // Enough chunks for every worker to hold one while the reader fills one, the writer
    // writes one and one more waits on each side.
    chunks_.resize(2 * workers_ + 3);
    for (auto& chunk : chunks_) {
      chunk.buffer = PlainBuffer(chunk_bytes_);
      free_.push_back(&chunk);
    }
  }

  // The bytes passed through, or the first failure.
  CoreResult<std::uint64_t> run() {
    std::vector<std::thread> threads;
    try {
      threads.emplace_back([this] { write_loop(); });
      for (std::size_t index = 0; index < workers_; ++index) threads.emplace_back([this] { work_loop(); });
    } catch (const std::system_error& error) {
      fail(CoreError::Io(fmt::format("Failed to start a worker thread: {}", error.what())));
    }
    read_loop();
    for (auto& thread : threads) thread.join();
    if (failure_) return std::unexpected(std::move(*failure_));
    return total_;
  }

 private:
  void fail(CoreError error) {
    std::lock_guard lock(mutex_);
    if (!failure_) failure_ = std::move(error);
    free_ready_.notify_all();
    work_ready_.notify_all();
    write_ready_.notify_all();
  }

  CoreError read_failure(int error) const {
    if (pass_.sealing()) return CoreError::Io("Failed to read source file: " + os_error_text(error));
    return CoreError::Io("Read error: " + (error == 0 ? std::string(kShortReadText) : os_error_text(error)));
  }
  CoreError write_failure(int error) const {
    if (pass_.sealing()) return CoreError::Io("Failed to write ciphertext: " + os_error_text(error));
    return CoreError::Io("Failed to write decrypted file: " + os_error_text(error));
  }
  // An opening whose cipher fails cannot authenticate: reported as such.
  CoreError cipher_failure(CoreError error) const {
    if (pass_.sealing()) return error;
    return CoreError::AuthenticationFailed(std::string(kAuthenticationFailedText));
  }

  void read_loop() {
    std::uint64_t left = exact_.value_or(0);
    while (!exact_ || left > 0) {
      StreamChunk* chunk = nullptr;
      {
        std::unique_lock lock(mutex_);
        free_ready_.wait(lock, [&] { return failure_ || !free_.empty(); });
        if (failure_) break;
        chunk = free_.front();
        free_.pop_front();
      }
      const std::size_t want =
          exact_ ? static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk_bytes_)) : chunk_bytes_;
      const ssize_t got = read_full(source_, chunk->buffer.span().data(), want);
      if (got < 0) return finish_reading(read_failure(errno));
      if (exact_ && static_cast<std::size_t>(got) < want) return finish_reading(read_failure(0));
      if (got == 0) break;
      chunk->size = static_cast<std::size_t>(got);
      chunk->offset = total_;
      chunk->transformed = false;
      total_ += chunk->size;
      left -= exact_ ? chunk->size : 0;
      if (!pass_.sealing()) {
        if (auto step = pass_.authenticate(chunk->buffer.span().first(chunk->size)); !step) {
          return finish_reading(cipher_failure(std::move(step.error())));
        }
      }
      {
        std::lock_guard lock(mutex_);
        work_.push_back(chunk);
        order_.push_back(chunk);
      }
      work_ready_.notify_one();
      if (!exact_ && chunk->size < chunk_bytes_) break;  // the end of the file
    }
    finish_reading(std::nullopt);
  }

  void finish_reading(std::optional<CoreError> error) {
    if (error) fail(std::move(*error));
    std::lock_guard lock(mutex_);
    input_done_ = true;
    work_ready_.notify_all();
    write_ready_.notify_all();
  }

  void work_loop() {
    while (true) {
      StreamChunk* chunk = nullptr;
      {
        std::unique_lock lock(mutex_);
        work_ready_.wait(lock, [&] { return failure_ || !work_.empty() || input_done_; });
        if (failure_ || work_.empty()) return;
        chunk = work_.front();
        work_.pop_front();
      }
      auto step = pass_.transform(chunk->offset, chunk->buffer.span().first(chunk->size));
      if (!step) return fail(cipher_failure(std::move(step.error())));
      bool oldest = false;
      {
        std::lock_guard lock(mutex_);
        chunk->transformed = true;
        oldest = !order_.empty() && order_.front() == chunk;
      }
      if (oldest) write_ready_.notify_one();
    }
  }

  void write_loop() {
    while (true) {
      StreamChunk* chunk = nullptr;
      {
        std::unique_lock lock(mutex_);
        write_ready_.wait(lock, [&] {
          return failure_ || (!order_.empty() && order_.front()->transformed) || (input_done_ && order_.empty());
        });
        if (failure_ || order_.empty()) return;
        chunk = order_.front();
        order_.pop_front();
      }
      const auto bytes = chunk->buffer.span().first(chunk->size);
      if (pass_.sealing()) {
        if (auto step = pass_.authenticate(bytes); !step) return fail(cipher_failure(std::move(step.error())));
      }
      if (auto w = output_.write(bytes.data(), bytes.size()); !w) return fail(write_failure(w.error()));
      start_writeback(bytes.size());
      {
        std::lock_guard lock(mutex_);
        free_.push_back(chunk);
      }
      free_ready_.notify_one();
    }
  }

  // Asks the kernel to start writing what this run wrote, a window at a time, so that the
  // disk works while later chunks are ciphered and the commit's flush finds little left to do.
  // Only a hint: the commit's fsync is what makes the output durable and reports its errors.
  void start_writeback(std::size_t written) {
    unflushed_ += written;
    if (unflushed_ < kWritebackWindow) return;
    const off_t end = ::lseek(output_.fd(), 0, SEEK_CUR);
    if (end >= static_cast<off_t>(unflushed_)) {
      (void)::sync_file_range(output_.fd(), end - static_cast<off_t>(unflushed_), static_cast<off_t>(unflushed_),
                              SYNC_FILE_RANGE_WRITE);
    }
    unflushed_ = 0;
  }

  static constexpr std::size_t kWritebackWindow = 16 << 20;

  AeadChunks& pass_;
  const files::RegularFile& source_;
  files::AtomicOutput& output_;
  const std::optional<std::uint64_t> exact_;
  const std::size_t chunk_bytes_;
  std::size_t workers_ = 1;
  std::vector<StreamChunk> chunks_;
  std::uint64_t total_ = 0;       // the reader's alone until the threads are joined
  std::size_t unflushed_ = 0;      // the writer's alone

  std::mutex mutex_;  // guards everything below
  std::condition_variable free_ready_, work_ready_, write_ready_;
  std::deque<StreamChunk*> free_;   // to be filled
  std::deque<StreamChunk*> work_;   // to be transformed
  std::deque<StreamChunk*> order_;  // read, to be written in this order
  bool input_done_ = false;
  std::optional<CoreError> failure_;
};

}  // namespace

bool same_path_text(std::string_view a, std::string_view b) { return path_components(a) == path_components(b); }

CoreResult<std::uint64_t> seal_file_stream(const files::RegularFile& source, files::AtomicOutput& output,
                                           CipherKind cipher, const SecretKey& key,
                                           std::span<const std::uint8_t> nonce,
                                           std::span<const std::uint8_t> associated_data, const StreamTuning& tuning) {
  auto pass = AeadChunks::start(true, cipher, key, nonce, associated_data);
  if (!pass) return std::unexpected(std::move(pass.error()));
  auto total = ChunkPipeline(*pass, source, output, std::nullopt, tuning).run();
  if (!total) return total;
  auto tag = pass->finish();
  if (!tag) return std::unexpected(std::move(tag.error()));
  if (auto w = output.write(tag->data(), tag->size()); !w) {
    return std::unexpected(CoreError::Io("Failed to write ciphertext: " + os_error_text(w.error())));
  }
  return total;
}

CoreResult<void> open_file_stream(const files::RegularFile& source, files::AtomicOutput& output, CipherKind cipher,
                                  const SecretKey& key, std::span<const std::uint8_t> nonce,
                                  std::span<const std::uint8_t> associated_data, std::uint64_t ciphertext_bytes,
                                  const StreamTuning& tuning) {
  auto pass = AeadChunks::start(false, cipher, key, nonce, associated_data);
  if (!pass) return std::unexpected(std::move(pass.error()));
  if (ciphertext_bytes > 0) {
    auto total = ChunkPipeline(*pass, source, output, ciphertext_bytes, tuning).run();
    if (!total) return std::unexpected(std::move(total.error()));
  }
  std::array<std::uint8_t, kTagBytes> tag{};
  if (auto fault = read_exact(source, tag.data(), tag.size())) {
    return std::unexpected(CoreError::Io("Read error: " + *fault));
  }
  return pass->verify(tag);
}

CoreResult<FileCryptoReport> encrypt_file_job(const FileEncryptOptions& options) {
  const auto began = std::chrono::steady_clock::now();
  // Cut at a NUL byte, a path would name another file: refused before anything is touched.
  if (auto valid = files::check_path(options.source_path); !valid) {
    return std::unexpected(CoreError::from_errno(valid.error(), "Failed to open source file: "));
  }
  if (auto valid = files::check_path(options.output_path); !valid) {
    return std::unexpected(CoreError::from_errno(valid.error(), "Failed to create output file: "));
  }
  if (!is_regular_file(options.source_path)) {
    return std::unexpected(CoreError::NotFound("Source file does not exist: " + util::lossy_utf8(options.source_path)));
  }
  if (same_path_text(options.source_path, options.output_path)) {
    return std::unexpected(CoreError::SecurityValidation("Source file and output destination cannot be the same path."));
  }
  const auto same_as_source = [] {
    return CoreError::SecurityValidation("Source file and output destination cannot be the same path.");
  };
  // Compared once "." and ".." are resolved, also through folders that do not exist yet, and
  // by identity: "D/newdir/../plain.txt" and a hard link both name the source.
  auto guard = guard_output(options.output_path, options.source_path);
  if (!guard && guard.error() == kOutputIsSource) return std::unexpected(same_as_source());
  if (util::trim_unicode_space(options.passphrase).empty()) {
    return std::unexpected(CoreError::Crypto("Passphrase cannot be empty"));
  }
  if (!guard) return std::unexpected(guard_error(guard.error(), same_as_source));
  auto made = make_parent(*guard, same_as_source);
  if (!made) return std::unexpected(std::move(made.error()));
  auto source = files::RegularFile::open(options.source_path);
  if (!source) return std::unexpected(CoreError::Io("Failed to open source file: " + source.error()));

  const KdfParams params = kWrittenKdfParams;
  const auto salt = random_salt();
  const CipherKind cipher = cipher_id_from_name(options.cipher);
  const std::vector<std::uint8_t> nonce = random_nonce(cipher);
  auto key = derive_key_argon2(options.passphrase, salt, params);
  if (!key) return std::unexpected(std::move(key.error()));

  std::array<std::uint8_t, kFileHeaderBytes> header{};
  std::memcpy(header.data(), kFileMagic.data(), kFileMagic.size());
  header[12] = kFileFormatVersion;
  header[13] = static_cast<std::uint8_t>(cipher);
  store_le32(header.data() + 14, params.memory_kib);
  store_le32(header.data() + 18, params.iterations);
  store_le32(header.data() + 22, params.lanes);
  std::memcpy(header.data() + 26, salt.data(), salt.size());
  std::memcpy(header.data() + 42, nonce.data(), nonce.size());  // the rest of the field stays zero

  if (struct stat facts {}; ::fstat(source->fd(), &facts) == 0) guard->add_source({facts.st_dev, facts.st_ino});
  auto output = create_output(*guard, same_as_source);
  if (!output) return std::unexpected(std::move(output.error()));
  const auto io_error = [](std::string_view context, int error) {
    return std::unexpected(CoreError::Io(fmt::format("{}: {}", context, os_error_text(error))));
  };
  if (auto w = output->write(header.data(), header.size()); !w) return io_error("Failed to write header", w.error());
  std::array<std::uint8_t, 8> length_field{};  // filled in once the length is known
  if (auto w = output->write(length_field.data(), length_field.size()); !w)
    return io_error("Failed to write ciphertext length", w.error());

  auto sealed = seal_file_stream(*source, *output, cipher, *key, nonce, header);
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  const std::uint64_t input_size = *sealed;
  store_le64(length_field.data(), input_size + kTagBytes);
  if (auto w = output->write_at(length_field.data(), length_field.size(), kFileLengthOffset); !w) {
    return io_error("Failed to write ciphertext length", w.error());
  }
  const std::uint64_t output_size = output->size().value_or(0);
  if (auto c = output->commit(vault_commit_options()); !c) return io_error("Failed to write ciphertext", c.error());
  made->keep();

  FileCryptoReport report;
  report.message = fmt::format("Successfully encrypted file ({} bytes written)", output_size);
  report.output_path = util::lossy_utf8(options.output_path);
  report.input_size = input_size;
  report.output_size = output_size;
  report.duration_ms = util::elapsed_ms(began);
  return report;
}

CoreResult<FileCryptoReport> decrypt_file_job(const FileDecryptOptions& options) {
  const auto began = std::chrono::steady_clock::now();
  if (auto valid = files::check_path(options.source_path); !valid) {
    return std::unexpected(CoreError::from_errno(valid.error(), "Failed to open file: "));
  }
  if (auto valid = files::check_path(options.output_path); !valid) {
    return std::unexpected(CoreError::from_errno(valid.error(), "Failed to create output file: "));
  }
  if (!is_regular_file(options.source_path)) {
    return std::unexpected(CoreError::NotFound("Encrypted file not found: " + util::lossy_utf8(options.source_path)));
  }
  if (same_path_text(options.source_path, options.output_path)) {
    return std::unexpected(CoreError::SecurityValidation("Source and output destination cannot be the same path."));
  }
  const auto same_as_source = [] {
    return CoreError::SecurityValidation("Source and output destination cannot be the same path.");
  };
  auto guard = guard_output(options.output_path, options.source_path);
  if (!guard) return std::unexpected(guard_error(guard.error(), same_as_source));
  auto made = make_parent(*guard, same_as_source);
  if (!made) return std::unexpected(std::move(made.error()));
  auto source = files::RegularFile::open(options.source_path);
  if (!source) return std::unexpected(CoreError::Io("Failed to open file: " + source.error()));
  std::uint64_t input_size = 0;
  if (struct stat facts {}; ::fstat(source->fd(), &facts) == 0) {
    input_size = static_cast<std::uint64_t>(facts.st_size);
    guard->add_source({facts.st_dev, facts.st_ino});
  }

  std::array<std::uint8_t, kFileHeaderBytes> header{};
  if (auto fault = read_exact(*source, header.data(), 13)) {
    return std::unexpected(CoreError::Crypto("Failed to read magic: " + *fault));
  }
  if (std::memcmp(header.data(), kFileMagic.data(), kFileMagic.size()) != 0 || header[12] != kFileFormatVersion) {
    return std::unexpected(CoreError::Crypto("Invalid encrypted file header or unsupported format"));
  }
  const auto read_error = [](const std::string& cause) { return std::unexpected(CoreError::Io("Read error: " + cause)); };
  if (auto fault = read_exact(*source, header.data() + 13, 1)) return read_error(*fault);
  auto cipher = cipher_from_id(header[13]);
  if (!cipher) return std::unexpected(std::move(cipher.error()));
  if (auto fault = read_exact(*source, header.data() + 14, kFileHeaderBytes - 14)) return read_error(*fault);
  const KdfParams params{load_le32(header.data() + 14), load_le32(header.data() + 18), load_le32(header.data() + 22)};
  const std::span<const std::uint8_t> salt(header.data() + 26, kSaltBytes);
  const std::span<const std::uint8_t> nonce(header.data() + 42, nonce_length(*cipher));

  std::array<std::uint8_t, 8> length_field{};
  if (auto fault = read_exact(*source, length_field.data(), length_field.size())) return read_error(*fault);
  const std::uint64_t length = load_le64(length_field.data());
  // A length beyond the end of the file fails as the short read it would be, before anything
  // is derived, reserved or written.
  const std::uint64_t remaining = input_size > kFileCiphertextOffset ? input_size - kFileCiphertextOffset : 0;
  if (length > remaining) return read_error(std::string(kShortReadText));

  auto key = derive_key_argon2(options.passphrase, salt, params);
  if (!key) return std::unexpected(std::move(key.error()));
  if (length < kTagBytes) {
    return std::unexpected(CoreError::AuthenticationFailed(std::string(kAuthenticationFailedText)));
  }
  // Plaintext goes to an unnamed file that takes the output's name only after the tag has
  // verified; on any failure it vanishes with the object.
  auto output = create_output(*guard, same_as_source);
  if (!output) return std::unexpected(std::move(output.error()));
  const auto write_error = [](int error) {
    return std::unexpected(CoreError::Io("Failed to write decrypted file: " + os_error_text(error)));
  };
  if (auto opened = open_file_stream(*source, *output, *cipher, *key, nonce, header, length - kTagBytes); !opened) {
    return std::unexpected(std::move(opened.error()));
  }
  if (auto c = output->commit(vault_commit_options()); !c) return write_error(c.error());
  made->keep();

  FileCryptoReport report;
  report.output_size = length - kTagBytes;
  report.message = fmt::format("Successfully decrypted file ({} bytes recovered)", report.output_size);
  report.output_path = util::lossy_utf8(options.output_path);
  report.input_size = input_size;
  report.duration_ms = util::elapsed_ms(began);
  return report;
}

}  // namespace corvane::vaults
