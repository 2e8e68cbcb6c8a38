// Signature carving: the window scan over the read-only source.
#include "core/recovery/carver.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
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
  std::size_t limit = size - needle.size() + 1;  // candidates lie in [from, limit)
  while (limit > from) {
    const void* hit = ::memrchr(data + from, static_cast<unsigned char>(needle[0]), limit - from);
    if (hit == nullptr) break;
    const std::size_t at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data);
    if (std::memcmp(data + at, needle.data(), needle.size()) == 0) return at;
    limit = at;
  }
  return std::string_view::npos;
}

// The footer search of one row in one window, remembered between its questions: the first
// (or for `last`, the last) footer at or after a position. Questions mostly come in ascending
// order, and one that starts before the part already searched only looks at the bytes before
// it, so the window is searched about once however many headers ask.
class FooterCursor {
 public:
  FooterCursor(const std::uint8_t* data, std::size_t size, std::string_view footer, bool last)
      : data_(data), size_(size), footer_(footer), last_(last) {}

  // The footer's position at or after `from`, or npos.
  std::size_t find(std::size_t from) {
    if (last_) {
      if (!searched_) found_ = find_last(data_, size_, 0, footer_);
      searched_ = true;
      return (found_ != npos && found_ >= from) ? found_ : npos;
    }
    if (!searched_ || (from >= searched_from_ && found_ != npos && found_ < from)) {
      found_ = find_first(data_, size_, from, footer_);
      searched_from_ = from;
    } else if (from < searched_from_) {
      // Only the bytes before the part searched already (a footer may end inside it).
      const std::size_t stop = std::min(size_, searched_from_ + footer_.size() - 1);
      const std::size_t hit = find_first(data_, stop, from, footer_);
      if (hit != npos) found_ = hit;
      searched_from_ = from;
    }
    searched_ = true;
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

// A header whose footer was not in its own window. The windows (and past the scanned range,
// pieces read ahead) that follow are searched once for all such headers of a row together,
// in the order they come, so that each byte after a header is looked at once per row however
// many headers wait for a footer.
struct OpenHeader {
  std::size_t index = 0;         // into the found list
  std::uint64_t header = 0;      // absolute offset of the header
  std::uint64_t search_from = 0;  // no footer starts before this (absolute)
};

// The bytes a ZIP's end record holds after its signature: 18 fixed ones and the comment whose
// length is the little-endian 16-bit value at 20 bytes from the signature. The value is taken
// from `data` (which starts at `data_at`) when it is there, else read from the source (a
// whole block of a raw device); 0 when the source ends first.
std::uint64_t zip_record_rest(int fd, std::uint64_t marker, const std::uint8_t* data, std::uint64_t data_at,
                              std::size_t size, std::uint64_t align) {
  constexpr std::uint64_t kFixed = 18;
  const std::uint64_t field = marker + 20;
  std::uint8_t bytes[2] = {0, 0};
  if (field >= data_at && field + 2 <= data_at + size) {
    std::memcpy(bytes, data + (field - data_at), 2);
  } else {
    std::vector<std::uint8_t> block(static_cast<std::size_t>(2 * align + 2));
    const std::uint64_t read_at = field - field % align;
    const std::size_t ask = static_cast<std::size_t>(util::saturating_add(field + 2 - read_at, align - 1) / align * align);
    auto got = files::read_full_at(fd, block.data(), std::min(ask, block.size()), read_at);
    if (!got || *got < field + 2 - read_at) return kFixed;
    std::memcpy(bytes, block.data() + (field - read_at), 2);
  }
  return kFixed + (std::uint64_t{bytes[0]} | (std::uint64_t{bytes[1]} << 8));
}

}  // namespace

const std::vector<CarveSignature>& carve_signatures() {
  static const std::vector<CarveSignature> rows{
      {"jpeg", "\xFF\xD8\xFF"sv, "jpg", "\xFF\xD9"sv, 0, 26'214'400},
      {"png", "\x89PNG\r\n\x1A\n"sv, "png", "IEND\xAE\x42\x60\x82"sv, 0, 52'428'800},
      {"pdf", "%PDF-"sv, "pdf", "%%EOF"sv, 0, 104'857'600},
      {"zip", "PK\x03\x04"sv, "zip", "PK\x05\x06"sv, 18, 104'857'600},  // + the comment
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
  const std::uint64_t align = raw ? storage::kRawDeviceAlignment : 1;
  std::vector<std::deque<OpenHeader>> waiting(table.size());

  // The length and score of a header whose footer starts at `footer_at` (absolute); `data`
  // (from `data_at`) holds the bytes around it when they were read already.
  const auto close_with_footer = [&](const CarveSignature& sig, Found& f, std::uint64_t footer_at,
                                     const std::uint8_t* data, std::uint64_t data_at, std::size_t size) {
    const std::uint64_t rest =
        sig.type_name == "zip" ? zip_record_rest(fd, footer_at, data, data_at, size, align) : sig.bytes_after_footer;
    f.length = std::min(max_size, footer_at - f.offset + sig.footer->size() + rest);
    f.score = 90;
  };
  const auto close_without_footer = [&](const CarveSignature& sig, Found& f) {
    f.length = std::min(max_size, sig.maximum_size);
    f.score = 50;
  };
  // The waiting headers of a row met by the bytes data[0, size) at absolute `data_at`: each
  // takes the first footer at or after its search start, if that lies within the row's reach
  // (the smaller of the caller's and the type's greatest size) from its header.
  const auto meet_waiting = [&](std::size_t row, FooterCursor& cursor, const std::uint8_t* data, std::uint64_t data_at,
                                std::size_t size) {
    const CarveSignature& sig = table[row];
    const std::uint64_t reach = std::min(max_size, sig.maximum_size);
    const std::size_t f_size = sig.footer->size();
    auto& queue = waiting[row];
    while (!queue.empty()) {
      const std::uint64_t from = std::max(queue.front().search_from, data_at);
      if (from - data_at >= size) break;
      const std::size_t hit = cursor.find(static_cast<std::size_t>(from - data_at));
      if (hit == std::string_view::npos) break;
      const std::uint64_t footer_at = data_at + hit;
      while (!queue.empty() && queue.front().search_from <= footer_at) {
        Found& f = found[queue.front().index];
        if (footer_at - f.offset <= reach) {
          close_with_footer(sig, f, footer_at, data, data_at, size);
        } else {
          close_without_footer(sig, f);
        }
        queue.pop_front();
      }
    }
    // No footer starts before the last f - 1 bytes here; a header too far back for any later
    // footer to count keeps its fixed guess.
    const std::uint64_t searched = data_at + size - std::min<std::size_t>(size, f_size - 1);
    for (auto& open : queue) open.search_from = std::max(open.search_from, searched);
    std::erase_if(queue, [&](const OpenHeader& open) {
      if (open.search_from - open.header <= reach) return false;
      close_without_footer(sig, found[open.index]);
      return true;
    });
  };

  std::uint64_t scanned_to = start;
  for (std::uint64_t offset = start; offset < end; offset += kCarveWindowStep) {
    if (token.stop_requested()) {
      return std::unexpected(CoreError::JobCancelled("Carving operation cancelled by user request"));
    }
    const std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>(end - offset, kCarveWindowBytes));
    auto read = files::read_full_at(fd, window.data(), ask, offset);
    if (!read) return std::unexpected(CoreError::Io("Read error during carving: " + os_error_text(read.error())));
    const std::size_t n = *read;
    if (n == 0) break;
    scanned_to = offset + n;
    const std::uint8_t* data = window.data();

    // One search for the first footer per row serves the waiting headers and this window's.
    std::vector<std::optional<FooterCursor>> first_footer(table.size());
    for (const std::size_t row : rows) {
      if (!table[row].footer) continue;
      first_footer[row].emplace(data, n, *table[row].footer, false);
      meet_waiting(row, *first_footer[row], data, offset, n);
    }
    for (const std::size_t row : rows) {
      const CarveSignature& sig = table[row];
      const std::size_t h = sig.header.size();
      std::optional<FooterCursor> last_footer;
      if (sig.type_name == "pdf") last_footer.emplace(data, n, *sig.footer, true);
      FooterCursor* footer = last_footer ? &*last_footer : first_footer[row] ? &*first_footer[row] : nullptr;
      for (std::size_t at = find_first(data, n, 0, sig.header); at != std::string_view::npos;
           at = find_first(data, n, at + h, sig.header)) {
        Found f{offset + at, 0, 0, row};
        if (!footer) {
          sqlite_length(data, n, at, max_size, f);
          found.push_back(f);
          continue;
        }
        const std::size_t q = footer->find(at + h);
        if (q != std::string_view::npos) {
          close_with_footer(sig, f, offset + q, data, offset, n);
          found.push_back(f);
          continue;
        }
        // A file that runs past the window keeps its footer in the bytes that follow: the
        // header waits for them rather than being cut short.
        close_without_footer(sig, f);
        found.push_back(f);
        if (offset + n < length) {
          const std::uint64_t tail = offset + n - std::min<std::uint64_t>(n, sig.footer->size() - 1);
          waiting[row].push_back({found.size() - 1, offset + at, std::max(offset + at + h, tail)});
        }
      }
    }
    if (n < kCarveWindowBytes) break;
  }

  // Past the scanned range (a scan length short of the source's end) the waiting headers read
  // ahead together, in 1 MiB pieces, as far as the farthest of them may reach.
  const auto any_waiting = [&] {
    return std::any_of(waiting.begin(), waiting.end(), [](const auto& queue) { return !queue.empty(); });
  };
  if (any_waiting() && scanned_to < length) {
    constexpr std::size_t kPiece = 1 << 20;
    std::uint64_t stop = scanned_to;
    for (const std::size_t row : rows) {
      const std::uint64_t reach = std::min(max_size, table[row].maximum_size);
      for (const auto& open : waiting[row]) {
        stop = std::max(stop, util::saturating_add(util::saturating_add(open.header, reach), table[row].footer->size()));
      }
    }
    stop = std::min(stop, length);
    // Back by the longest footer less one byte, so that a footer across the end is seen whole.
    std::uint64_t position = scanned_to - std::min<std::uint64_t>(scanned_to - start, 7);
    while (position < stop && any_waiting()) {
      const std::uint64_t read_at = position - position % align;
      const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, stop - read_at));
      auto got = files::read_full_at(fd, window.data(), piece, read_at);
      if (!got) return std::unexpected(CoreError::Io("Read error during carving: " + os_error_text(got.error())));
      if (*got == 0) break;
      for (const std::size_t row : rows) {
        if (!table[row].footer) continue;
        FooterCursor cursor(window.data(), *got, *table[row].footer, false);
        meet_waiting(row, cursor, window.data(), read_at, *got);
      }
      if (*got < piece || read_at + *got >= stop) break;
      position = read_at + *got - 7;
    }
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
