// Archive extraction: ZIP through libzip, TAR and TAR.GZ through libarchive. Every target is
// placed by the entry-path sandbox and written through a DestinationTree (no link followed,
// temporary file renamed into place). The size quota counts the bytes actually written: an
// entry may not deliver more than it declares.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include "core/archives/archive_io.h"
#include "core/archives/archives.h"
#include "core/files/files.h"
#include "core/util/time.h"

namespace corvane::archives {
namespace {

using namespace detail;
using files::DestinationTree;

// Whether a folder entry's target was there before the entry: only a folder the entry made is
// reported as placed (an extraction that fails again over its own earlier folders changed
// nothing).
bool folder_exists(const std::string& target) {
  struct stat facts {};
  return ::lstat(target.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode);
}

constexpr std::size_t kCopyChunk = 65536;

std::string one_decimal(float value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(value));
  return text;
}

// Sums of declared sizes are taken in 128 bits: sizes read from an archive (up to 2^64 - 1
// each) cannot wrap such a sum back under a quota.
using Wide = unsigned __int128;

std::string decimal(Wide value) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  return digits;
}

CoreError quota_exceeded(Wide total, std::uint64_t quota) {
  return CoreError::SecurityValidation("Decompression size limit exceeded: " + decimal(total) +
                                       " bytes exceeds quota of " + std::to_string(quota) + " bytes.");
}

// Adds an entry's declared size to the quota's running total, which never exceeds the quota.
CoreResult<void> add_to_total(std::uint64_t& total, std::uint64_t declared, std::uint64_t quota) {
  const Wide sum = Wide{total} + declared;
  if (sum > quota) return std::unexpected(quota_exceeded(sum, quota));
  total = static_cast<std::uint64_t>(sum);
  return {};
}

// Creates the destination with its parents when its metadata cannot be read; the errno of a
// failure (EINVAL for a text holding NUL), 0 on success. An existing destination is used as it
// is, even a file. A new one is made, and then written, at its normalised path (the output
// guard's form, "." and ".." resolved as the kernel will once the folders exist), so that a
// ".." through a folder that does not exist yet makes no folder on the way; `place` is the
// text to write below.
int ensure_destination(const std::string& destination, std::string& place) {
  if (auto valid = files::check_path(destination); !valid) return valid.error();
  place = destination;
  struct stat meta {};
  if (::stat(destination.c_str(), &meta) == 0) return 0;
  if (!destination.empty()) {
    auto normal = files::normalize_output_folder(destination);
    if (!normal) return normal.error();
    place = std::move(*normal);
  }
  std::error_code error;
  std::filesystem::create_directories(place, error);
  return error ? error.value() : 0;
}

std::string parent_text(const std::string& target) {
  const auto slash = target.rfind('/');
  return slash == std::string::npos ? std::string() : target.substr(0, slash);
}

std::vector<std::string> without_last(const std::vector<std::string>& components) {
  if (components.empty()) return {};
  return {components.begin(), components.end() - 1};
}

// Starts the file for a target. The file has no name until it is complete, so a name longer
// than any file system holds (NAME_MAX bytes) is refused here, before any data is written, as
// creating the file under its name would have been.
files::Errno<files::AtomicOutput> start_target(DestinationTree& tree, const std::vector<std::string>& components) {
  if (!components.empty() && components.back().size() > NAME_MAX) return std::unexpected(ENAMETOOLONG);
  return tree.start_file(components);
}

// The running totals of one extraction. `total` is the sum of the declared sizes of the files
// written (what the quota holds); `written` the bytes they actually received. An entry never
// delivers more than it declares, so written <= total <= quota.
// Every skipped entry is named with its reason as it is counted.
struct Counters {
  std::uint64_t processed = 0;
  std::uint64_t total = 0;
  std::uint64_t written = 0;
  std::vector<SkippedEntry> skipped;

  void skip(const std::string& path, std::string reason) { skipped.push_back({path, std::move(reason)}); }
};

ArchiveResult result_of(const Counters& counters, const std::string& destination,
                        std::chrono::steady_clock::time_point start) {
  ArchiveResult result;
  result.processed_entries = counters.processed;
  result.skipped_entries = counters.skipped.size();
  result.skipped = counters.skipped;
  result.total_bytes = counters.written;
  result.output_path = destination;
  result.duration_ms = util::elapsed_ms(start);
  return result;
}

// Compressed sizes are claims on the archive's bytes, and the entries of an archive a writer
// made never share data. When the claims add up to more than the file holds (one size beyond
// the file, or many entries pointing at one local header), the entries' own ratios prove
// nothing; the ratio is then taken over the archive: all declared sizes against the file's
// size. Runs before anything is written.
CoreResult<void> check_compressed_claims(zip_t* archive, std::uint64_t file_size, float limit) {
  Wide claimed = 0;
  Wide declared = 0;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t index = 0; index < count; ++index) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_RAW, &stat) != 0) continue;
    if (stat.valid & ZIP_STAT_COMP_SIZE) claimed += stat.comp_size;
    if (stat.valid & ZIP_STAT_SIZE) declared += stat.size;
  }
  if (claimed <= file_size) return {};
  const std::uint64_t largest = ~std::uint64_t{0};
  return check_compression_ratio(declared > largest ? largest : static_cast<std::uint64_t>(declared), file_size, limit);
}

// WinZip AES entries written as AE-2 store CRC 0 and are authenticated by their HMAC instead;
// libzip compares that 0 with the data's CRC and fails, and it decodes only the stored, deflate
// and bzip2 methods. Such an entry is read decrypted (and authenticated, once its data has been
// read to the end) but still compressed, and decoded here: deflate, bzip2, LZMA, xz and zstd.
// An AE-1 entry (with its CRC) in a method libzip lacks is read the same way and its CRC
// checked here. libzip checks the CRC of a stored entry whichever way it is read, so a stored
// AE-2 entry is refused, as is a method none of the decoders knows, before anything is written.
enum class AesRead : std::uint8_t { ByLibzip, Decoded, Unsupported };

constexpr std::uint16_t kMethodZstd = 93;  // as WinZip and 7-Zip write it

bool is_aes(const zip_stat_t& stat) {
  return (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) &&
         (stat.encryption_method == ZIP_EM_AES_128 || stat.encryption_method == ZIP_EM_AES_192 ||
          stat.encryption_method == ZIP_EM_AES_256);
}

bool decodable_here(std::uint16_t method) {
  return method == ZIP_CM_DEFLATE || method == ZIP_CM_BZIP2 || method == ZIP_CM_LZMA || method == ZIP_CM_XZ ||
         method == kMethodZstd;
}

struct AesRule {
  AesRead read = AesRead::ByLibzip;
  std::string refusal;  // for Unsupported
};

AesRule aes_rule(const zip_stat_t& stat) {
  if (!is_aes(stat) || !(stat.valid & ZIP_STAT_COMP_METHOD)) return {};
  const auto method = static_cast<std::uint16_t>(stat.comp_method);
  const bool without_crc = (stat.valid & ZIP_STAT_CRC) && stat.crc == 0 && (stat.valid & ZIP_STAT_SIZE) && stat.size != 0;
  const bool libzip_decodes = zip_compression_method_supported(stat.comp_method, 0) != 0;
  if (method == ZIP_CM_STORE) {
    if (without_crc) return {AesRead::Unsupported, "Unsupported encryption: a WinZip AES entry without CRC must be compressed"};
    return {};
  }
  if (!without_crc && libzip_decodes) return {};
  if (decodable_here(method)) return {AesRead::Decoded, {}};
  return {AesRead::Unsupported, "Unsupported compression method " + std::to_string(method) + " in a WinZip AES entry"};
}

// One decompressor behind a common step: consume from the input, produce into the output.
class Decompressor {
 public:
  virtual ~Decompressor() = default;
  // Advances over `in`/`out`; sets `ended` at the end of the compressed stream. False with
  // `error` set on a fault.
  virtual bool step(const unsigned char*& in, std::size_t& in_left, unsigned char*& out, std::size_t& out_left,
                    bool input_done, bool& ended, std::string& error) = 0;
};

class InflateDecompressor final : public Decompressor {
 public:
  InflateDecompressor() { ready_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK; }
  ~InflateDecompressor() override {
    if (ready_) inflateEnd(&stream_);
  }
  bool step(const unsigned char*& in, std::size_t& in_left, unsigned char*& out, std::size_t& out_left, bool,
            bool& ended, std::string& error) override {
    if (!ready_) return (error = "Zlib error: out of memory", false);
    stream_.next_in = const_cast<Bytef*>(in);
    stream_.avail_in = static_cast<uInt>(std::min<std::size_t>(in_left, UINT_MAX));
    stream_.next_out = out;
    stream_.avail_out = static_cast<uInt>(std::min<std::size_t>(out_left, UINT_MAX));
    const std::size_t avail_in = stream_.avail_in, avail_out = stream_.avail_out;
    const int status = inflate(&stream_, Z_NO_FLUSH);
    in += avail_in - stream_.avail_in;
    in_left -= avail_in - stream_.avail_in;
    out += avail_out - stream_.avail_out;
    out_left -= avail_out - stream_.avail_out;
    if (status == Z_STREAM_END) ended = true;
    else if (status != Z_OK && status != Z_BUF_ERROR)
      return (error = std::string("Zlib error: ") + (stream_.msg ? stream_.msg : "data error"), false);
    return true;
  }

 private:
  bool ready_ = false;
  z_stream stream_{};
};

class Bzip2Decompressor final : public Decompressor {
 public:
  Bzip2Decompressor() { ready_ = BZ2_bzDecompressInit(&stream_, 0, 0) == BZ_OK; }
  ~Bzip2Decompressor() override {
    if (ready_) BZ2_bzDecompressEnd(&stream_);
  }
  bool step(const unsigned char*& in, std::size_t& in_left, unsigned char*& out, std::size_t& out_left, bool,
            bool& ended, std::string& error) override {
    if (!ready_) return (error = "bzip2 error: out of memory", false);
    stream_.next_in = const_cast<char*>(reinterpret_cast<const char*>(in));
    stream_.avail_in = static_cast<unsigned>(std::min<std::size_t>(in_left, UINT_MAX));
    stream_.next_out = reinterpret_cast<char*>(out);
    stream_.avail_out = static_cast<unsigned>(std::min<std::size_t>(out_left, UINT_MAX));
    const std::size_t avail_in = stream_.avail_in, avail_out = stream_.avail_out;
    const int status = BZ2_bzDecompress(&stream_);
    in += avail_in - stream_.avail_in;
    in_left -= avail_in - stream_.avail_in;
    out += avail_out - stream_.avail_out;
    out_left -= avail_out - stream_.avail_out;
    if (status == BZ_STREAM_END) ended = true;
    else if (status != BZ_OK) return (error = "bzip2 error: data error (" + std::to_string(status) + ")", false);
    return true;
  }

 private:
  bool ready_ = false;
  bz_stream stream_{};
};

std::string lzma_error_text(lzma_ret status) {
  switch (status) {
    case LZMA_MEM_ERROR:
      return "LZMA error: out of memory";
    case LZMA_FORMAT_ERROR:
      return "LZMA error: not an xz stream";
    case LZMA_OPTIONS_ERROR:
      return "LZMA error: unsupported options";
    case LZMA_DATA_ERROR:
      return "LZMA error: data is corrupt";
    case LZMA_MEMLIMIT_ERROR:
      return "LZMA error: the stream needs more memory than allowed";
    case LZMA_BUF_ERROR:
      return "LZMA error: unexpected end of data";
    default:
      return "LZMA error: " + std::to_string(static_cast<int>(status));
  }
}

// LZMA as ZIP stores it (a 2-byte version, a 2-byte properties length, the 5 properties bytes,
// then raw LZMA data, with or without an end marker: the declared size ends it) and xz streams.
class LzmaDecompressor final : public Decompressor {
 public:
  LzmaDecompressor(bool xz, std::uint64_t declared_size) : xz_(xz), declared_size_(declared_size) {
    if (xz_) ready_ = lzma_stream_decoder(&stream_, kXzMemoryLimit, 0) == LZMA_OK;
  }
  ~LzmaDecompressor() override {
    lzma_end(&stream_);
    if (filter_.options) std::free(filter_.options);  // allocated by lzma_properties_decode
  }
  bool step(const unsigned char*& in, std::size_t& in_left, unsigned char*& out, std::size_t& out_left,
            bool input_done, bool& ended, std::string& error) override {
    if (!xz_ && !ready_ && !start(in, in_left, input_done, error)) return false;
    if (!ready_) return true;  // the header is still incomplete
    stream_.next_in = in;
    stream_.avail_in = in_left;
    stream_.next_out = out;
    stream_.avail_out = out_left;
    const lzma_ret status = lzma_code(&stream_, input_done ? LZMA_FINISH : LZMA_RUN);
    in += in_left - stream_.avail_in;
    in_left = stream_.avail_in;
    out += out_left - stream_.avail_out;
    out_left = stream_.avail_out;
    if (status == LZMA_STREAM_END) ended = true;
    else if (status != LZMA_OK) return (error = lzma_error_text(status), false);
    return true;
  }

 private:
  bool start(const unsigned char*& in, std::size_t& in_left, bool input_done, std::string& error) {
    while (in_left > 0 && header_.size() < 9) {
      header_.push_back(*in++);
      --in_left;
    }
    if (header_.size() < 9) {
      if (input_done) error = "LZMA error: unexpected end of data";
      return !input_done;
    }
    if ((header_[2] | header_[3] << 8) != 5) return (error = "LZMA error: unsupported options", false);
    filter_.id = LZMA_FILTER_LZMA1EXT;
    if (lzma_properties_decode(&filter_, nullptr, header_.data() + 4, 5) != LZMA_OK)
      return (error = "LZMA error: unsupported options", false);
    auto* options = static_cast<lzma_options_lzma*>(filter_.options);
    // No match reaches before the entry's first byte, so a dictionary as large as the entry
    // decodes it; a header claiming more would only make the decoder allocate it.
    if (options->dict_size > declared_size_)
      options->dict_size = static_cast<std::uint32_t>(std::max<std::uint64_t>(declared_size_, LZMA_DICT_SIZE_MIN));
    options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    options->ext_size_low = static_cast<std::uint32_t>(declared_size_);
    options->ext_size_high = static_cast<std::uint32_t>(declared_size_ >> 32);
    const lzma_filter chain[2] = {filter_, {LZMA_VLI_UNKNOWN, nullptr}};
    const lzma_ret status = lzma_raw_decoder(&stream_, chain);
    if (status != LZMA_OK) return (error = lzma_error_text(status), false);
    ready_ = true;
    return true;
  }

  // xz's largest preset needs 65 MiB to decode; a stream asking for more than this is refused.
  static constexpr std::uint64_t kXzMemoryLimit = 1024ull * 1024 * 1024;
  bool xz_;
  std::uint64_t declared_size_;
  bool ready_ = false;
  lzma_stream stream_ = LZMA_STREAM_INIT;
  lzma_filter filter_{LZMA_VLI_UNKNOWN, nullptr};
  std::vector<unsigned char> header_;
};

class ZstdDecompressor final : public Decompressor {
 public:
  ZstdDecompressor() : stream_(ZSTD_createDStream()) {}
  ~ZstdDecompressor() override { ZSTD_freeDStream(stream_); }
  bool step(const unsigned char*& in, std::size_t& in_left, unsigned char*& out, std::size_t& out_left, bool,
            bool& ended, std::string& error) override {
    if (!stream_) return (error = "zstd error: out of memory", false);
    ZSTD_inBuffer input{in, in_left, 0};
    ZSTD_outBuffer output{out, out_left, 0};
    const std::size_t status = ZSTD_decompressStream(stream_, &output, &input);
    if (ZSTD_isError(status)) return (error = std::string("zstd error: ") + ZSTD_getErrorName(status), false);
    in += input.pos;
    in_left -= input.pos;
    out += output.pos;
    out_left -= output.pos;
    // A frame has ended; the stream ends with the input (frames may follow one another).
    frame_open_ = status != 0;
    if (!frame_open_ && in_left == 0) ended = true;
    return true;
  }

 private:
  ZSTD_DStream* stream_;
  bool frame_open_ = false;
};

std::unique_ptr<Decompressor> decompressor_for(std::uint16_t method, std::uint64_t declared_size) {
  switch (method) {
    case ZIP_CM_DEFLATE:
      return std::make_unique<InflateDecompressor>();
    case ZIP_CM_BZIP2:
      return std::make_unique<Bzip2Decompressor>();
    case ZIP_CM_LZMA:
      return std::make_unique<LzmaDecompressor>(false, declared_size);
    case ZIP_CM_XZ:
      return std::make_unique<LzmaDecompressor>(true, declared_size);
    case kMethodZstd:
      return std::make_unique<ZstdDecompressor>();
    default:
      return nullptr;
  }
}

// An entry opened with ZIP_FL_COMPRESSED (decrypted, still compressed), decoded here. The entry
// must decode to its declared size; its CRC is checked when it has one (AE-1). libzip checks
// the HMAC when the compressed data has been read to its end, which is done before the entry's
// end is reported, so nothing unauthenticated is ever taken for a whole entry.
class DecodedEntryReader {
 public:
  DecodedEntryReader(zip_file_t* file, std::uint16_t method, std::uint64_t declared_size,
                     std::optional<std::uint32_t> crc)
      : file_(file), decompressor_(decompressor_for(method, declared_size)), declared_(declared_size), crc_(crc),
        input_(kCopyChunk) {}

  // Bytes of the entry's data, 0 at its end, -1 with `error` set.
  zip_int64_t read(char* out, std::size_t size, std::string& error) {
    if (!decompressor_) return (error = "Unsupported compression method", -1);
    auto* next_out = reinterpret_cast<unsigned char*>(out);
    std::size_t out_left = size;
    while (!ended_ && out_left == size) {
      if (in_left_ == 0 && !input_done_) {
        const zip_int64_t n = fread(input_.data(), input_.size(), error);
        if (n < 0) return -1;
        input_done_ = n == 0;
        next_in_ = input_.data();
        in_left_ = static_cast<std::size_t>(n);
      }
      const std::size_t in_before = in_left_;
      if (!decompressor_->step(next_in_, in_left_, next_out, out_left, input_done_, ended_, error)) return -1;
      if (!ended_ && input_done_ && in_left_ == in_before && out_left == size)
        return (error = "unexpected end of compressed data", -1);
    }
    const std::size_t produced = size - out_left;
    crc_value_ = static_cast<std::uint32_t>(crc32(crc_value_, reinterpret_cast<const Bytef*>(out), static_cast<uInt>(produced)));
    total_ += produced;
    if (produced == 0 && ended_) {
      // The authentication code is checked when the decrypted data is read to its end.
      while (!input_done_) {
        const zip_int64_t n = fread(input_.data(), input_.size(), error);
        if (n < 0) return -1;
        input_done_ = n == 0;
      }
      if (total_ != declared_)
        return (error = "decoded " + std::to_string(total_) + " bytes, the entry declares " + std::to_string(declared_), -1);
      if (crc_ && *crc_ != crc_value_) return (error = "CRC error", -1);
    }
    return static_cast<zip_int64_t>(produced);
  }

 private:
  zip_int64_t fread(unsigned char* out, std::size_t size, std::string& error) {
    const zip_int64_t n = zip_fread(file_, out, size);
    if (n < 0) error = zip_file_strerror(file_);
    return n;
  }

  zip_file_t* file_;
  std::unique_ptr<Decompressor> decompressor_;
  std::uint64_t declared_;
  std::optional<std::uint32_t> crc_;
  std::vector<unsigned char> input_;
  const unsigned char* next_in_ = nullptr;
  std::size_t in_left_ = 0;
  bool input_done_ = false;
  bool ended_ = false;
  std::uint64_t total_ = 0;
  std::uint32_t crc_value_ = 0;
};

}  // namespace

CoreResult<void> check_compression_ratio(std::uint64_t uncompressed, std::uint64_t compressed, float limit) {
  if (uncompressed < kRatioTestThreshold || compressed == 0) return {};
  const float ratio = static_cast<float>(uncompressed) / static_cast<float>(compressed);
  if (ratio > limit)
    return std::unexpected(CoreError::SecurityValidation("Zip bomb defense triggered: compression ratio " +
                                                         one_decimal(ratio) + ":1 exceeds safe limit of " +
                                                         one_decimal(limit) + ":1."));
  return {};
}

CoreResult<void> check_decompressed_total(std::uint64_t total, std::uint64_t quota) {
  if (total > quota) return std::unexpected(quota_exceeded(total, quota));
  return {};
}

CoreResult<ArchiveResult> extract_zip(const std::string& cleaned_path, const ArchiveExtractionOptions& options,
                                      std::stop_token token, std::vector<std::string>* written_entries) {
  auto placed = [&](const std::string& target) {
    if (written_entries) written_entries->push_back(target);
  };
  const auto start = std::chrono::steady_clock::now();
  const float limit = options.max_compression_ratio.value_or(kDefaultCompressionRatioLimit);
  const std::uint64_t quota = options.max_uncompressed_bytes.value_or(kDefaultExtractionQuota);
  const char* password = options.password && !options.password->empty() ? options.password->c_str() : nullptr;
  const std::string& destination = options.destination_dir;
  auto cancelled = [&] { return token.stop_possible() && token.stop_requested(); };

  // Opened without blocking and checked to be a regular file: a FIFO would hang the open.
  auto source = files::RegularFile::open(cleaned_path);
  if (!source)
    return std::unexpected(CoreError::Io("Failed to open ZIP archive '" + cleaned_path + "': " + source.error()));
  const int fd = source->fd();
  int code = ZIP_ER_OK;
  ZipHandle archive(open_zip_reader(fd, code));
  if (!archive) return std::unexpected(CoreError::Archive("Corrupted ZIP structure: " + zip_error_text(code)));
  struct stat meta {};
  const bool sized = ::fstat(fd, &meta) == 0;
  const auto offsets = sized ? local_header_offsets(fd, static_cast<std::uint64_t>(meta.st_size)) : std::nullopt;
  if (sized) {
    if (auto claims = check_compressed_claims(archive.get(), static_cast<std::uint64_t>(meta.st_size), limit); !claims)
      return std::unexpected(std::move(claims.error()));
  }
  // A WinZip AES entry that cannot be decoded is refused before anything is written.
  for (zip_int64_t index = 0, count = zip_get_num_entries(archive.get(), 0); index < count; ++index) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(index), ZIP_FL_ENC_RAW, &stat) != 0) continue;
    if (const AesRule aes = aes_rule(stat); aes.read == AesRead::Unsupported)
      return std::unexpected(
          CoreError::Archive("Failed to read archive entry #" + std::to_string(index) + ": " + aes.refusal));
  }

  std::string place;
  if (const int error = ensure_destination(destination, place))
    return std::unexpected(CoreError::Io("Failed to create extraction destination '" + destination +
                                         "': " + os_error_text(error)));
  DestinationTree tree(place);

  Counters counters;
  std::vector<char> buffer(kCopyChunk);
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t index = 0; index < count; ++index) {
    const auto i = static_cast<zip_uint64_t>(index);
    const std::string number = std::to_string(index);
    auto unreadable = [&](std::string reason) {
      return std::unexpected(CoreError::Archive("Failed to read archive entry #" + number + ": " + std::move(reason)));
    };
    if (cancelled()) return std::unexpected(CoreError::JobCancelled("ZIP extraction cancelled by user"));

    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive.get(), i, ZIP_FL_ENC_RAW, &stat) != 0) return unreadable(zip_strerror(archive.get()));
    if (offsets && i < offsets->size()) {
      if (auto fault = local_header_fault(fd, (*offsets)[i]); !fault.empty()) return unreadable(std::move(fault));
    }
    const bool encrypted = (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE;
    // libzip leaks its entry source when an open fails for a method it lacks, so those two
    // refusals are answered here, with libzip's own texts.
    const bool method_known =
        !(stat.valid & ZIP_STAT_COMP_METHOD) || zip_compression_method_supported(stat.comp_method, 0);
    zip_file_t* opened = nullptr;
    const AesRule aes = encrypted ? aes_rule(stat) : AesRule{};
    const bool decoded_here = aes.read == AesRead::Decoded;
    if (encrypted) {
      if (!password)
        return std::unexpected(
            CoreError::Archive("Archive entry #" + number + " is encrypted. Enter the archive password and retry."));
      if (!zip_encryption_method_supported(stat.encryption_method, 0))
        return std::unexpected(CoreError::Archive("Failed to decrypt archive entry #" + number +
                                                  " (wrong password?): " + zip_error_text(ZIP_ER_ENCRNOTSUPP)));
      if (aes.read == AesRead::Unsupported) return unreadable(aes.refusal);
      if (!method_known && !decoded_here) return unreadable(zip_error_text(ZIP_ER_COMPNOTSUPP));
      opened = zip_fopen_index_encrypted(archive.get(), i, decoded_here ? ZIP_FL_COMPRESSED : 0, password);
      if (!opened)
        return std::unexpected(CoreError::Archive("Failed to decrypt archive entry #" + number +
                                                  " (wrong password?): " + zip_strerror(archive.get())));
    } else {
      if (!method_known) return unreadable(zip_error_text(ZIP_ER_COMPNOTSUPP));
      opened = zip_fopen_index(archive.get(), i, 0);
      if (!opened) return unreadable(zip_strerror(archive.get()));
    }
    const std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> entry(opened, zip_fclose);
    std::optional<DecodedEntryReader> decoder;
    if (decoded_here) {
      std::optional<std::uint32_t> crc;
      if ((stat.valid & ZIP_STAT_CRC) && stat.crc != 0) crc = stat.crc;
      decoder.emplace(entry.get(), static_cast<std::uint16_t>(stat.comp_method),
                      (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0, crc);
    }

    auto name = zip_entry_name(archive.get(), i);
    if (!name) return unreadable(zip_strerror(archive.get()));
    auto target = resolve_entry_path_in_sandbox(place, *name);
    if (!target) return std::unexpected(std::move(target.error()));
    const auto components = tree.components_of(*target);

    if (zip_entry_is_folder(archive.get(), i, *name, (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0)) {
      const bool existed = folder_exists(*target);
      if (auto made = tree.make_folders(components); !made)
        return std::unexpected(
            CoreError::Io("Failed to create folder '" + *target + "': " + os_error_text(made.error())));
      if (!existed) placed(*target);
      ++counters.processed;
      continue;
    }

    if (auto made = tree.make_folders(without_last(components)); !made)
      return std::unexpected(CoreError::Io("Failed to create parent dir '" + parent_text(*target) +
                                           "': " + os_error_text(made.error())));
    const std::uint64_t declared = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
    const std::uint64_t compressed = (stat.valid & ZIP_STAT_COMP_SIZE) ? stat.comp_size : 0;
    if (auto ratio = check_compression_ratio(declared, compressed, limit); !ratio)
      return std::unexpected(std::move(ratio.error()));
    const bool existed = tree.exists(components).value_or(false);
    if (existed && !options.overwrite) {
      counters.skip(*name, std::string(kSkipExisting));
      continue;
    }
    if (auto within = add_to_total(counters.total, declared, quota); !within)
      return std::unexpected(std::move(within.error()));

    auto file = start_target(tree, components);
    if (!file)
      return std::unexpected(
          CoreError::Io("Failed to create output file '" + *target + "': " + os_error_text(file.error())));
    std::uint64_t written = 0;
    for (;;) {
      if (cancelled()) return std::unexpected(CoreError::JobCancelled("ZIP extraction cancelled by user"));
      std::string failure;
      const zip_int64_t n = decoder ? decoder->read(buffer.data(), buffer.size(), failure)
                                : zip_fread(entry.get(), buffer.data(), buffer.size());
      if (n < 0)
        return std::unexpected(CoreError::Io("Error decompressing stream for '" + *name +
                                             "': " + (decoder ? failure : std::string(zip_file_strerror(entry.get())))));
      if (n == 0) break;
      // The quota admitted the declared size; data past it is refused before it is written.
      if (static_cast<std::uint64_t>(n) > declared - written)
        return std::unexpected(
            quota_exceeded(Wide{counters.total} - declared + written + static_cast<std::uint64_t>(n), counters.total));
      if (auto wrote = file->write(buffer.data(), static_cast<std::size_t>(n)); !wrote)
        return std::unexpected(
            CoreError::Io("Error writing to file '" + *target + "': " + os_error_text(wrote.error())));
      written += static_cast<std::uint64_t>(n);
    }
    // A file that replaces one is flushed first; placing it is what creates the target's name.
    if (existed) {
      if (auto flushed = file->flush(files::Flush::All); !flushed)
        return std::unexpected(
            CoreError::Io("Error writing to file '" + *target + "': " + os_error_text(flushed.error())));
    }
    if (auto committed = file->commit(options.overwrite, false); !committed) {
      if (!options.overwrite && committed.error() == EEXIST) {
        // Something appeared at the target meanwhile: left alone, as if it had been there.
        counters.total -= declared;
        counters.skip(*name, std::string(kSkipExisting));
        continue;
      }
      return std::unexpected(
          CoreError::Io("Failed to create output file '" + *target + "': " + os_error_text(committed.error())));
    }
    counters.written += written;
    placed(*target);
    ++counters.processed;
  }

  return result_of(counters, destination, start);
}

CoreResult<ArchiveResult> extract_tar_gz(const std::string& cleaned_path, const ArchiveExtractionOptions& options,
                                         std::stop_token token, std::vector<std::string>* written_entries) {
  auto placed = [&](const std::string& target) {
    if (written_entries) written_entries->push_back(target);
  };
  const auto start = std::chrono::steady_clock::now();
  const std::uint64_t quota = options.max_uncompressed_bytes.value_or(kDefaultExtractionQuota);
  const std::string& destination = options.destination_dir;

  auto source = files::RegularFile::open(cleaned_path);
  if (!source) return std::unexpected(CoreError::Io("Failed to open archive: " + source.error()));
  const int fd = source->fd();
  std::string place;
  if (const int error = ensure_destination(destination, place))
    return std::unexpected(CoreError::Io("Failed to create destination directory: " + os_error_text(error)));
  auto tar = TarReader::open(fd, is_tar_gz_name(cleaned_path));
  if (!tar) return std::unexpected(std::move(tar.error()));
  archive* reader = (*tar)->get();
  DestinationTree tree(place);

  Counters counters;
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader, &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN)
      return std::unexpected(CoreError::Archive("Corrupted entry: " + archive_error_text(reader)));
    if (token.stop_possible() && token.stop_requested())
      return std::unexpected(CoreError::JobCancelled("Extraction cancelled"));
    auto path = tar_entry_path(entry);
    if (!path) return std::unexpected(CoreError::Archive("TAR entry path error: " + archive_error_text(reader)));
    auto target = resolve_entry_path_in_sandbox(place, *path);
    if (!target) return std::unexpected(std::move(target.error()));
    const auto components = tree.components_of(*target);

    // Links, devices, FIFOs and types without a meaning here create nothing; each is counted
    // and named.
    const TarEntryType type = tar_entry_type(**tar, entry);
    if (auto reason = tar_skip_reason(type); !reason.empty()) {
      counters.skip(*path, std::move(reason));
      continue;
    }
    if (type.kind == TarEntryKind::Folder) {
      const bool existed = folder_exists(*target);
      if (auto made = tree.make_folders(components); !made)
        return std::unexpected(CoreError::Io("Failed to create folder: " + os_error_text(made.error())));
      if (!existed) placed(*target);
      ++counters.processed;
      continue;
    }

    if (auto made = tree.make_folders(without_last(components)); !made)
      return std::unexpected(CoreError::Io("Failed to create parent: " + os_error_text(made.error())));
    const bool existed = tree.exists(components).value_or(false);
    if (existed && !options.overwrite) {
      counters.skip(*path, std::string(kSkipExisting));
      continue;
    }
    const la_int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    const std::uint64_t declared = size > 0 ? static_cast<std::uint64_t>(size) : 0;
    if (auto within = add_to_total(counters.total, declared, quota); !within)
      return std::unexpected(std::move(within.error()));

    auto file = start_target(tree, components);
    if (!file) return std::unexpected(CoreError::Io("Failed to create target file: " + os_error_text(file.error())));
    // The data comes in blocks at their offsets: a sparse entry's holes are left unwritten
    // (holes in the file where the file system has them) and its length set at the end.
    std::uint64_t written = 0;
    std::uint64_t end = 0;
    for (;;) {
      const void* block = nullptr;
      std::size_t n = 0;
      la_int64_t offset = 0;
      const int read = archive_read_data_block(reader, &block, &n, &offset);
      if (read == ARCHIVE_EOF) break;
      if (read < ARCHIVE_WARN || offset < 0)
        return std::unexpected(CoreError::Io("Failed to read TAR stream: " + archive_error_text(reader)));
      const auto at = static_cast<std::uint64_t>(offset);
      if (at > declared || n > declared - at)
        return std::unexpected(quota_exceeded(Wide{counters.total} - declared + at + n, counters.total));
      if (n == 0) continue;
      if (auto wrote = file->write_at(block, n, at); !wrote)
        return std::unexpected(CoreError::Io("Failed to write: " + os_error_text(wrote.error())));
      written += n;
      end = std::max<std::uint64_t>(end, at + n);
    }
    if (archive_entry_sparse_count(entry) > 0 && end < declared) {
      // A trailing hole: the file gets its declared length without data.
      if (::ftruncate(file->fd(), static_cast<off_t>(declared)) != 0)
        return std::unexpected(CoreError::Io("Failed to write: " + os_error_text(errno)));
      end = declared;
    }
    written = std::max(written, end);
    if (existed) {
      if (auto flushed = file->flush(files::Flush::All); !flushed)
        return std::unexpected(CoreError::Io("Failed to write: " + os_error_text(flushed.error())));
    }
    if (auto committed = file->commit(options.overwrite, false); !committed) {
      if (!options.overwrite && committed.error() == EEXIST) {
        counters.total -= declared;
        counters.skip(*path, std::string(kSkipExisting));
        continue;
      }
      return std::unexpected(CoreError::Io("Failed to create target file: " + os_error_text(committed.error())));
    }
    counters.written += written;
    placed(*target);
    ++counters.processed;
  }

  return result_of(counters, destination, start);
}

CoreResult<ArchiveResult> extract_archive_by_format(std::string_view path, ArchiveExtractionOptions options,
                                                    std::stop_token token, std::vector<std::string>* written) {
  const std::string cleaned = clean_archive_path(path);
  options.destination_dir = clean_archive_path(options.destination_dir);
  switch (archive_format_for_name(cleaned)) {
    case ArchiveFormat::Zip:
      return extract_zip(cleaned, options, token, written);
    case ArchiveFormat::Tar:
      return extract_tar_gz(cleaned, options, token, written);
    case ArchiveFormat::Unknown:
      break;
  }
  // A text holding NUL names no file: refused by the first reader tried, not tried in turn.
  if (!files::check_path(cleaned)) return extract_zip(cleaned, options, token, written);
  if (auto zip = extract_zip(cleaned, options, token, written)) return zip;
  auto tar = extract_tar_gz(cleaned, options, token, written);
  if (tar) return tar;
  return std::unexpected(CoreError::Archive("Extraction failed for '" + cleaned +
                                            "'. Verify archive format and permissions: " + tar.error().message()));
}

}  // namespace corvane::archives
