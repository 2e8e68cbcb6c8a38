// Signature carving: the window scan over the read-only source.
#include "core/recovery/carver.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "core/files/files.h"
#include "core/storage/device_source.h"
#include "core/util/saturating.h"
#include "core/util/text.h"
#include "core/util/time.h"

namespace corvane::recovery {

namespace {

using namespace std::string_view_literals;

constexpr std::uint64_t kSqliteFallbackLength = 1'048'576;
constexpr std::size_t kSqliteHeaderNeeded = 32;

using util::equal_ignoring_ascii_case;

// First position >= from where `needle` starts wholly inside data[0, size), or npos.
std::size_t find_first(const std::uint8_t* data, std::size_t size, std::size_t from, std::string_view needle) {
  if (from > size || needle.size() > size - from) return std::string_view::npos;
  const void* hit = ::memmem(data + from, size - from, needle.data(), needle.size());
  return hit ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data) : std::string_view::npos;
}

// Last position >= from where `needle` starts wholly inside data[0, size), or npos.
std::size_t find_last(const std::uint8_t* data, std::size_t size, std::size_t from, std::string_view needle) {
  if (from > size || needle.size() > size - from) return std::string_view::npos;
  for (std::size_t at = size - needle.size() + 1; at-- > from;) {
    if (data[at] == static_cast<std::uint8_t>(needle[0]) && std::memcmp(data + at, needle.data(), needle.size()) == 0) {
      return at;
    }
  }
  return std::string_view::npos;
}

// The footer search of one row in one window, remembered between the headers of that row:
// headers are met in ascending order, so a footer found for one is still the first (or the
// last) for the next as long as it lies after that header's end.
class FooterCursor {
 public:
  FooterCursor(const std::uint8_t* data, std::size_t size, std::string_view footer, bool last)
      : data_(data), size_(size), footer_(footer), last_(last) {}

  // The footer's position at or after `from`, or npos.
  std::size_t find(std::size_t from) {
    if (!searched_ || (last_ ? false : (found_ == npos ? from < searched_from_ : found_ < from))) {
      found_ = last_ ? find_last(data_, size_, 0, footer_) : find_first(data_, size_, from, footer_);
      searched_ = true;
      searched_from_ = from;
    }
    return (found_ != npos && found_ >= from) ? found_ : npos;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::string_view footer_;
  bool last_;
  bool searched_ = false;
  std::size_t searched_from_ = 0;
  std::size_t found_ = npos;
  static constexpr std::size_t npos = std::string_view::npos;
};

// The absolute position of the first `footer` that starts at or after `from` and ends at or
// before `stop`, read in 1 MiB pieces through `buffer` at multiples of `align`; nothing when
// there is none.
std::expected<std::optional<std::uint64_t>, int> find_beyond(int fd, std::uint64_t from, std::uint64_t stop,
                                                             std::string_view footer, std::uint64_t align,
                                                             std::vector<std::uint8_t>& buffer) {
  constexpr std::size_t kPiece = 1 << 20;
  if (buffer.size() < kPiece) buffer.resize(kPiece);
  std::uint64_t position = from;
  while (position < stop && stop - position >= footer.size()) {
    const std::uint64_t read_at = position - position % align;
    const std::size_t skip = static_cast<std::size_t>(position - read_at);
    const std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, stop - read_at));
    auto got = files::read_full_at(fd, buffer.data(), ask, read_at);
    if (!got) return std::unexpected(got.error());
    if (*got <= skip) break;
    const std::size_t hit = find_first(buffer.data(), *got, skip, footer);
    if (hit != std::string_view::npos) return read_at + hit;
    if (*got < ask || *got - skip < footer.size()) break;
    position = read_at + *got - (footer.size() - 1);  // a footer across two pieces is seen in the next
  }
  return std::optional<std::uint64_t>{};
}

struct Found {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint8_t score = 0;
  std::size_t row = 0;
};

// Length and score of the sqlite header at window position j.
void sqlite_length(const std::uint8_t* window, std::size_t n, std::size_t j, std::uint64_t max_size, Found& out) {
  if (n - j < kSqliteHeaderNeeded) {
    out.length = std::min(max_size, kSqliteFallbackLength);
    out.score = 50;
    return;
  }
  const std::uint8_t* header = window + j;
  std::uint64_t page_size = (std::uint64_t{header[16]} << 8) | header[17];
  if (page_size == 1) page_size = 65'536;
  const std::uint64_t page_count = (std::uint64_t{header[28]} << 24) | (std::uint64_t{header[29]} << 16) |
                                   (std::uint64_t{header[30]} << 8) | header[31];
  const std::uint64_t total = page_size * page_count;  // both below 2^32: no overflow
  if (total >= 1 && total <= max_size) {
    out.length = total;
    out.score = 95;
  } else {
    out.length = std::min(max_size, kSqliteFallbackLength);
    out.score = 60;
  }
}

}  // namespace

const std::vector<CarveSignature>& carve_signatures() {
  static const std::vector<CarveSignature> rows{
      {"jpeg", "\xFF\xD8\xFF"sv, "jpg", "\xFF\xD9"sv, 0, 26'214'400},
      {"png", "\x89PNG\r\n\x1A\n"sv, "png", "IEND\xAE\x42\x60\x82"sv, 0, 52'428'800},
      {"pdf", "%PDF-"sv, "pdf", "%%EOF"sv, 0, 104'857'600},
      {"zip", "PK\x03\x04"sv, "zip", "PK\x05\x06"sv, 18, 104'857'600},
      {"sqlite", "SQLite format 3\0"sv, "sqlite", std::nullopt, 0, 0},
  };
  return rows;
}

std::string carved_file_name(std::uint64_t offset, std::string_view extension) {
  return fmt::format("carved_{:08x}.{}", offset, extension);
}

CoreResult<CarveReport> carve_image_job(const CarveOptions& options, std::stop_token token) {
  const auto started = std::chrono::steady_clock::now();
  if (!files::check_path(options.source_path)) return std::unexpected(CoreError::from_errno(EINVAL));
  auto opened = storage::open_source_read_only(options.source_path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const std::uint64_t length = opened->length;
  const bool raw = opened->is_raw_device;
  const int fd = opened->file.get();

  std::uint64_t start = options.scan_start_offset;
  if (raw) start -= start % storage::kRawDeviceAlignment;
  if ((length > 0 && start >= length) || (length == 0 && start > 0)) {
    return std::unexpected(CoreError::Validation(
        fmt::format("Scan start offset {} is beyond the end of the source ({} bytes).", start, length)));
  }
  const std::uint64_t wanted = options.scan_length_bytes.value_or(length - start);
  const std::uint64_t end = std::min(util::saturating_add(start, wanted), length);

  const auto& table = carve_signatures();
  std::vector<std::size_t> rows;
  for (std::size_t row = 0; row < table.size(); ++row) {
    if (options.signatures.empty()) {
      rows.push_back(row);
      continue;
    }
    for (const auto& name : options.signatures) {
      if (equal_ignoring_ascii_case(name, table[row].type_name)) {
        rows.push_back(row);
        break;
      }
    }
  }

  const util::Uuid session = util::Uuid::generate_v4();
  const std::uint64_t max_size = options.max_file_size_bytes;
  std::vector<std::uint8_t> window(kCarveWindowBytes);
  std::vector<Found> found;
  std::vector<std::uint8_t> ahead;  // the read-ahead buffer, allocated on first use
  const std::uint64_t align = raw ? storage::kRawDeviceAlignment : 1;

  for (std::uint64_t offset = start; offset < end; offset += kCarveWindowStep) {
    if (token.stop_requested()) {
      return std::unexpected(CoreError::JobCancelled("Carving operation cancelled by user request"));
    }
    const std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>(end - offset, kCarveWindowBytes));
    auto read = files::read_full_at(fd, window.data(), ask, offset);
    if (!read) return std::unexpected(CoreError::Io("Read error during carving: " + os_error_text(read.error())));
    const std::size_t n = *read;
    if (n == 0) break;
    const std::uint8_t* data = window.data();

    for (const std::size_t row : rows) {
      const CarveSignature& sig = table[row];
      const std::size_t h = sig.header.size();
      std::optional<FooterCursor> footer;
      if (sig.footer) footer.emplace(data, n, *sig.footer, sig.type_name == "pdf");
      // The first footer past this window's end, looked for once per window and row.
      std::optional<std::uint64_t> beyond;
      bool beyond_searched = false;
      for (std::size_t at = find_first(data, n, 0, sig.header); at != std::string_view::npos;
           at = find_first(data, n, at + h, sig.header)) {
        Found f{offset + at, 0, 0, row};
        if (!footer) {
          sqlite_length(data, n, at, max_size, f);
          found.push_back(f);
          continue;
        }
        const std::uint64_t after = sig.footer->size() + sig.bytes_after_footer;
        const std::size_t q = footer->find(at + h);
        if (q != std::string_view::npos) {
          f.length = std::min(max_size, (q - at) + after);
          f.score = 90;
          found.push_back(f);
          continue;
        }
        // A file that runs past the window keeps its footer in the bytes that follow: they
        // are read ahead (up to the row's greatest size) rather than the file cut short.
        std::optional<std::uint64_t> footer_at;
        const std::uint64_t reach = std::min(max_size, sig.maximum_size);
        if (offset + n < length) {
          const std::uint64_t header_end = offset + at + h;
          const std::uint64_t window_tail = offset + n - std::min<std::uint64_t>(n, sig.footer->size() - 1);
          if (!beyond_searched) {
            auto looked = find_beyond(fd, std::max(header_end, window_tail),
                                      std::min(length, util::saturating_add(offset + n, reach)), *sig.footer, align,
                                      ahead);
            if (!looked) return std::unexpected(CoreError::Io("Read error during carving: " + os_error_text(looked.error())));
            beyond = *looked;
            beyond_searched = true;
          }
          footer_at = beyond;
          if (footer_at && *footer_at < header_end) {
            auto looked = find_beyond(fd, header_end, std::min(length, util::saturating_add(offset + at, reach)),
                                      *sig.footer, align, ahead);
            if (!looked) return std::unexpected(CoreError::Io("Read error during carving: " + os_error_text(looked.error())));
            footer_at = *looked;
          }
        }
        const std::uint64_t through = footer_at ? *footer_at - (offset + at) + after : 0;
        if (footer_at && through <= reach + after) {
          f.length = std::min(max_size, through);
          f.score = 90;
        } else {
          f.length = std::min(max_size, sig.maximum_size);
          f.score = 50;
        }
        found.push_back(f);
      }
    }
    if (n < kCarveWindowBytes) break;
  }

  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.offset < b.offset; });
  CarveReport report;
  report.source_path = options.source_path;
  report.bytes_scanned = end - start;
  report.candidates.reserve(found.size());
  const Found* previous = nullptr;
  for (const Found& f : found) {
    if (previous && previous->offset == f.offset && previous->row == f.row) continue;
    previous = &f;
    RecoveryCandidate c;
    c.id = util::Uuid::generate_v4();
    c.session_id = session;
    c.offset_bytes = f.offset;
    c.length_bytes = f.length;
    c.signature_type = std::string(table[f.row].type_name);
    c.predicted_filename = carved_file_name(f.offset, table[f.row].extension);
    c.integrity_score = f.score;
    c.is_recovered = false;
    report.candidates.push_back(std::move(c));
  }
  report.candidates_found = report.candidates.size();
  report.duration_ms = util::elapsed_ms(started);
  return report;
}

}  // namespace corvane::recovery
