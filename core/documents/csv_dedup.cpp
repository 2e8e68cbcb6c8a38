// The two CSV commands' operations: inspection (header, exact row count, a preview) and
// deduplication (the first row of each key, streamed from the source to an output that
// appears only when complete).
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

#include "core/documents/csv.h"
#include "core/documents/document_output.h"
#include "core/documents/office.h"
#include "core/files/files.h"
#include "core/util/text.h"

namespace corvane::documents {

namespace {

// The preview stops growing at this much memory (its bytes plus a string per field): a huge
// preview limit on a large file would otherwise hold the whole file, and then its JSON, at once.
// Later rows are still counted.
constexpr std::size_t kMaxPreviewBytes = 64ULL << 20;

bool is_ascii(std::string_view text) {
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, 8);
    if (word & 0x8080808080808080ULL) return false;
  }
  for (; at < text.size(); ++at) {
    if (static_cast<unsigned char>(text[at]) >= 0x80) return false;
  }
  return true;
}

bool row_is_utf8(const std::vector<std::string>& fields) {
  for (const auto& field : fields) {
    if (!is_ascii(field) && !util::is_valid_utf8(field)) return false;
  }
  return true;
}

std::size_t row_cost(const std::vector<std::string>& fields) {
  std::size_t cost = 0;
  for (const auto& field : fields) cost += field.size() + sizeof(std::string);
  return cost;
}

bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// Trims Unicode white space from both ends, in place. Most fields begin and end with a
// printable ASCII character and need no decoding at all.
void trim_in_place(std::string& field) {
  if (field.empty()) return;
  const auto first = static_cast<unsigned char>(field.front());
  const auto last = static_cast<unsigned char>(field.back());
  if (first < 0x80 && last < 0x80 && !is_ascii_space(first) && !is_ascii_space(last)) return;
  field = trim_whitespace(field);
}

// Appends the text with the full Unicode lower-case mapping (ASCII by table).
void append_lowered(std::string& out, std::string_view text) {
  if (is_ascii(text)) {
    const std::size_t at = out.size();
    out.append(text);
    for (std::size_t index = at; index < out.size(); ++index) {
      const char c = out[index];
      if (c >= 'A' && c <= 'Z') out[index] = static_cast<char>(c - 'A' + 'a');
    }
    return;
  }
  out += util::unicode_lower(text);
}


// The set of keys seen so far. Key bytes live in an arena of large blocks; the table holds
// only a pointer, the length and a 32-bit hash per key (open addressing, linear probing), so
// the set costs little more than its distinct keys. Keys are equal only as exact texts: the
// hash merely narrows the comparison.
class SeenKeys {
 public:
  SeenKeys() : slots_(kInitialSlots) {}

  // True when the key was not in the set (it is now).
  bool insert(std::string_view key) {
    const std::uint64_t full = std::hash<std::string_view>{}(key);
    const auto hash = static_cast<std::uint32_t>(full ^ (full >> 32));
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t index = hash & mask;; index = (index + 1) & mask) {
      Slot& slot = slots_[index];
      if (slot.data == nullptr) {
        slot = Slot{store(key), static_cast<std::uint32_t>(key.size()), hash};
        if (++count_ * 4 > slots_.size() * 3) grow();
        return true;
      }
      if (slot.hash == hash && slot.size == key.size() && std::memcmp(slot.data, key.data(), key.size()) == 0) {
        return false;
      }
    }
  }

 private:
  struct Slot {
    const char* data = nullptr;  // null: empty
    std::uint32_t size = 0;
    std::uint32_t hash = 0;
  };
  static constexpr std::size_t kInitialSlots = 1024;
  static constexpr std::size_t kBlockBytes = 1 << 20;

  const char* store(std::string_view key) {
    if (key.empty()) return kEmpty;
    if (key.size() > left_) {
      const std::size_t size = std::max(kBlockBytes, key.size());
      blocks_.push_back(std::make_unique<char[]>(size));
      next_ = blocks_.back().get();
      left_ = size;
    }
    char* at = next_;
    std::memcpy(at, key.data(), key.size());
    next_ += key.size();
    left_ -= key.size();
    return at;
  }

  void grow() {
    std::vector<Slot> larger(slots_.size() * 2);
    const std::size_t mask = larger.size() - 1;
    for (const Slot& slot : slots_) {
      if (slot.data == nullptr) continue;
      std::size_t index = slot.hash & mask;
      while (larger[index].data != nullptr) index = (index + 1) & mask;
      larger[index] = slot;
    }
    slots_ = std::move(larger);
  }

  static constexpr const char* kEmpty = "";
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
};

// Whether the source exists (links followed), as both operations check first. A path holding
// NUL cannot be asked about: it is refused as an invalid argument.
CoreResult<bool> source_exists(const std::string& path) {
  if (!files::check_path(path)) return std::unexpected(CoreError::from_errno(EINVAL));
  struct stat facts {};
  return ::stat(path.c_str(), &facts) == 0;
}

}  // namespace

CoreResult<CsvInspection> inspect_csv_file(const std::string& path, std::uint64_t preview_limit) {
  auto exists = source_exists(path);
  if (!exists) return std::unexpected(std::move(exists.error()));
  if (!*exists) return std::unexpected(CoreError::NotFound("CSV file not found: " + path));
  auto file = files::RegularFile::open(path);
  if (!file) return std::unexpected(CoreError::Io(std::move(file.error())));
  CsvReader reader(file->fd());

  CsvInspection out;
  auto header = reader.next_row(out.headers);
  if (!header) return std::unexpected(CoreError::Document("Failed to read CSV headers: " + header.error()));
  if (!row_is_utf8(out.headers)) {
    return std::unexpected(CoreError::Document("Failed to read CSV headers: " + invalid_utf8_row_text(reader.row_line())));
  }
  out.total_columns = out.headers.size();

  std::vector<std::string> row;
  std::size_t preview_bytes = 0;
  bool preview_open = true;
  for (;;) {
    auto more = reader.next_row(row);
    if (!more) return std::unexpected(CoreError::Document("Error parsing CSV row: " + more.error()));
    if (!*more) break;
    if (!row_is_utf8(row)) {
      return std::unexpected(CoreError::Document("Error parsing CSV row: " + invalid_utf8_row_text(reader.row_line())));
    }
    if (preview_open && out.preview_rows.size() < preview_limit) {
      const std::size_t cost = row_cost(row);
      if (cost <= kMaxPreviewBytes - preview_bytes) {
        preview_bytes += cost;
        out.preview_rows.push_back(row);
      } else {
        preview_open = false;
      }
    }
    ++out.total_rows;
  }
  return out;
}

CoreResult<CsvDeduplicateResult> deduplicate_csv_job(const CsvDeduplicateOptions& options) {
  auto exists = source_exists(options.source_csv);
  if (!exists) return std::unexpected(std::move(exists.error()));
  if (!*exists) return std::unexpected(CoreError::NotFound("Source CSV not found: " + options.source_csv));
  const auto same_as_source = [] {
    return CoreError::Validation(
        "Output CSV must differ from the source CSV (refusing to overwrite the source while reading it)");
  };
  const auto refused = [&](int error) {
    if (error == kOutputIsSource) return same_as_source();
    if (error == kOutputNotRegularFile) return CoreError::Io(os_error_text(error));
    return CoreError::from_errno(error);
  };
  if (is_same_path(options.source_csv, options.output_csv)) return std::unexpected(same_as_source());
  // The output is compared with the source once its path is normalised, and written there.
  auto guard = files::OutputGuard::make(options.output_csv, {options.source_csv});
  if (!guard) return std::unexpected(refused(guard.error()));
  auto file = files::RegularFile::open(options.source_csv);
  if (!file) return std::unexpected(CoreError::Io(std::move(file.error())));
  CsvReader reader(file->fd());

  std::vector<std::string> header;
  auto read_header = reader.next_row(header);
  if (!read_header) return std::unexpected(CoreError::Document("Failed to read CSV headers: " + read_header.error()));
  if (!row_is_utf8(header)) {
    return std::unexpected(CoreError::Document("Failed to read CSV headers: " + invalid_utf8_row_text(reader.row_line())));
  }

  // Resolved before the output exists, so an unknown column leaves an existing output alone.
  // A name matches the first header of its length that equals it ignoring ASCII case only;
  // the headers are indexed once, so many names against a wide header stay linear.
  std::vector<std::size_t> key_indexes;
  if (options.key_columns && !options.key_columns->empty()) {
    std::unordered_map<std::string, std::size_t> first_index;
    for (std::size_t index = 0; index < header.size(); ++index) first_index.emplace(util::ascii_lower(header[index]), index);
    for (const std::string& name : *options.key_columns) {
      const auto found = first_index.find(util::ascii_lower(name));
      if (found == first_index.end()) {
        return std::unexpected(CoreError::Document("Specified key column '" + name + "' was not found in CSV headers"));
      }
      key_indexes.push_back(found->second);
    }
  }

  // Folders made here go away again if the run fails; the output appears only when complete.
  auto made = guard->make_parent_folders();
  if (!made) return std::unexpected(refused(made.error()));
  files::OutputOptions output_options = document_output_options();
  output_options.guard = &*guard;
  auto output = files::AtomicOutput::create(guard->path(), output_options);
  if (!output) return std::unexpected(refused(output.error()));
  CsvWriter writer([&output](std::string_view bytes) -> std::expected<void, std::string> {
    if (auto written = output->write(bytes.data(), bytes.size()); !written) {
      return std::unexpected(os_error_text(written.error()));
    }
    return {};
  });

  if (options.trim_whitespace) {
    for (auto& field : header) trim_in_place(field);
  }
  if (auto written = writer.write_row(header); !written) return std::unexpected(CoreError::Io(std::move(written.error())));

  SeenKeys seen;
  std::uint64_t read = 0;
  std::uint64_t written = 0;
  std::vector<std::string> row;
  std::string key;
  static const std::string kNoField;
  for (;;) {
    auto more = reader.next_row(row);
    if (!more) return std::unexpected(CoreError::Document("Error reading row: " + more.error()));
    if (!*more) break;
    if (!row_is_utf8(row)) {
      return std::unexpected(CoreError::Document("Error reading row: " + invalid_utf8_row_text(reader.row_line())));
    }
    // Trimming the row itself trims both the key parts and the fields written.
    if (options.trim_whitespace) {
      for (auto& field : row) trim_in_place(field);
    }
    key.clear();
    const auto add_part = [&](const std::string& part, bool first) {
      if (!first) key += '\x1F';
      if (options.case_sensitive) {
        key += part;
      } else {
        append_lowered(key, part);
      }
    };
    if (!key_indexes.empty()) {
      for (std::size_t at = 0; at < key_indexes.size(); ++at) {
        const std::size_t index = key_indexes[at];
        add_part(index < row.size() ? row[index] : kNoField, at == 0);
      }
    } else {
      for (std::size_t at = 0; at < row.size(); ++at) add_part(row[at], at == 0);
    }
    if (seen.insert(key)) {
      if (auto put = writer.write_row(row); !put) return std::unexpected(CoreError::Io(std::move(put.error())));
      ++written;
    }
    ++read;
  }

  if (auto flushed = writer.flush(); !flushed) return std::unexpected(CoreError::Io(std::move(flushed.error())));
  if (auto placed = output->commit(kDocumentCommit); !placed) return std::unexpected(refused(placed.error()));
  made->keep();
  return CsvDeduplicateResult{read, written, read - written, options.output_csv};
}

}  // namespace corvane::documents
