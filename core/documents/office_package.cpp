// The package reader of the document readers: libzip over a regular file, every entry held to
// the decompression caps by its declared size and again by the bytes it really inflates to.
#include "core/documents/office_package.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "core/documents/office_text_internal.h"
#include "core/files/files.h"
#include "core/util/saturating.h"
#include "core/util/text.h"

namespace corvane::documents::package {

namespace {

// This is the size of one read. The caps are tested after each chunk, so it also bounds how many
// bytes are taken past a cap before a read stops.
constexpr std::size_t kReadChunk = 64 * 1024;

// The text is copied into a string before zip_error_fini, because the message belongs to the error
// object.
std::string zip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

struct FileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

}  // namespace

// The readers recognise this error by its opening words (detail::is_part_too_large), so the
// wording must change in both places together.
CoreError part_too_large(std::string_view entry_name) {
  return CoreError::Document(fmt::format("Document part too large: {}", entry_name));
}

// Failures before libzip sees the file are Unopenable and carry the system's text. An empty file,
// or one libzip rejects, is NotZip.
std::expected<Package, OpenError> Package::open(const std::string& path, const PackageLimits& limits) {
  if (!files::check_path(path)) return std::unexpected(OpenError{OpenError::Kind::Unopenable, os_error_text(EINVAL)});
  auto file = files::RegularFile::open(path);
  if (!file) return std::unexpected(OpenError{OpenError::Kind::Unopenable, std::move(file.error())});
  // The size is asked of the open descriptor rather than the path, so it belongs to the very file
  // that libzip then reads.
  struct stat facts {};
  if (::fstat(file->fd(), &facts) != 0) return std::unexpected(OpenError{OpenError::Kind::Unopenable, os_error_text(errno)});
  // libzip takes a file of no bytes for an empty archive; it holds no container at all.
  if (facts.st_size == 0) return std::unexpected(OpenError{OpenError::Kind::NotZip, zip_error_text(ZIP_ER_NOZIP)});
  int code = 0;
  zip_t* archive = zip_fdopen(file->fd(), ZIP_RDONLY, &code);
  if (archive == nullptr) return std::unexpected(OpenError{OpenError::Kind::NotZip, zip_error_text(code)});
  // This must follow the null test: after a failed zip_fdopen the descriptor still belongs to
  // `file`.
  file->release();  // the archive owns the descriptor now and closes it
  return Package(archive, limits);
}

// libzip reports failure as a negative count. Cast directly, -1 would become 2^64-1 and send a
// loop over the entries far out of range.
std::uint64_t Package::entry_count() const {
  const zip_int64_t count = zip_get_num_entries(archive_.get(), 0);
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

std::optional<std::string> Package::entry_name(std::uint64_t index) const {
  const char* name = zip_get_name(archive_.get(), index, ZIP_FL_ENC_RAW);
  if (name == nullptr) return std::nullopt;
  return std::string(name);
}

// The copy gives libzip the terminating zero that a string_view does not promise.
std::optional<std::uint64_t> Package::locate(std::string_view name) const {
  const std::string wanted(name);
  // Names are compared as stored: the readers look for fixed ASCII part names.
  const zip_int64_t index = zip_name_locate(archive_.get(), wanted.c_str(), ZIP_FL_ENC_RAW);
  if (index < 0) return std::nullopt;
  return static_cast<std::uint64_t>(index);
}

// A size libzip does not mark as valid becomes 0. For the stored size this is the strict choice,
// since over_ratio refuses a zero stored size once the inflated size is above the floor.
std::optional<Package::EntrySizes> Package::entry_sizes(std::uint64_t index) const {
  zip_stat_t facts;
  zip_stat_init(&facts);
  if (zip_stat_index(archive_.get(), index, 0, &facts) != 0) return std::nullopt;
  EntrySizes sizes;
  sizes.name = (facts.valid & ZIP_STAT_NAME) && facts.name ? facts.name : std::string();
  sizes.declared = (facts.valid & ZIP_STAT_SIZE) ? facts.size : 0;
  sizes.stored = (facts.valid & ZIP_STAT_COMP_SIZE) ? facts.comp_size : 0;
  return sizes;
}

// The entry is opened and closed again at once. No content is read, and nothing is charged to the
// package's budget.
bool Package::opens(std::uint64_t index) const {
  std::unique_ptr<zip_file_t, FileCloser> entry(zip_fopen_index(archive_.get(), index, 0));
  return entry != nullptr;
}

namespace {

// The bytes the reads of this thread may still take under a ReadBudget.
thread_local std::optional<std::uint64_t> t_read_budget;

// detail::is_damaged matches this prefix. It covers an entry that will not open, a stream that
// fails to inflate and XML that does not parse.
CoreError damaged_part(std::string_view name) { return CoreError::Document(fmt::format("Damaged document part: {}", name)); }

// UTF-16 (either byte order, after its mark) as UTF-8; nothing for an unpaired surrogate.
std::optional<std::string> utf16_to_utf8(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
  // Reads the two bytes at `at`; the caller checks that both exist. The unsigned casts keep bytes
  // from 0x80 up from being sign-extended into the upper bits.
  const auto unit_at = [&](std::size_t at) {
    const auto high = static_cast<unsigned char>(bytes[at + (big_endian ? 0 : 1)]);
    const auto low = static_cast<unsigned char>(bytes[at + (big_endian ? 1 : 0)]);
    return static_cast<char32_t>((high << 8) | low);
  };
  std::size_t at = 0;
  for (; at + 1 < bytes.size(); at += 2) {
    char32_t c = unit_at(at);
    // A high surrogate needs a low one right after it. For D83D DE00, 0x3D << 10 is 0xF400, and
    // adding 0x10000 and 0x200 gives U+1F600. The extra step of 2 then skips the second unit.
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (at + 3 >= bytes.size()) return std::nullopt;
      const char32_t low = unit_at(at + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      at += 2;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return std::nullopt;
    }
    text_internal::append_utf8(out, c);
  }
  if (at != bytes.size()) return std::nullopt;  // an odd byte at the end
  return out;
}

// Small parts are exempt, since short repetitive text compresses very well. A zero stored size
// counts as over, which also avoids dividing by zero. A part is refused from exactly
// kMaxPackageRatio times its stored size.
bool over_ratio(std::uint64_t inflated, std::uint64_t stored) {
  if (inflated <= kRatioFloorBytes) return false;
  return stored == 0 || inflated / stored >= kMaxPackageRatio;
}

}  // namespace

ReadBudget::ReadBudget(std::uint64_t bytes) { t_read_budget = bytes; }

namespace {
// Takes what a read used from the thread's budget.
void spend_budget(std::uint64_t bytes) {
  // Successive reads on the thread share one budget: with 1000 bytes, a first part that keeps 600
  // leaves 400 for the next. The minimum keeps the unsigned value from wrapping.
  if (t_read_budget) *t_read_budget -= std::min(*t_read_budget, bytes);
}
}  // namespace
// The budget is cleared, not set back to an earlier value, so an inner ReadBudget would end the
// outer one too.
ReadBudget::~ReadBudget() { t_read_budget.reset(); }

CoreResult<std::optional<std::string>> Package::read_text(std::uint64_t index, NotText not_text) {
  // Reset before the early returns, so that read_xml does not excuse broken XML because of an
  // earlier cut.
  last_cut_ = false;
  zip_stat_t facts;
  zip_stat_init(&facts);
  if (zip_stat_index(archive_.get(), index, 0, &facts) != 0) return std::optional<std::string>();
  const std::string name = (facts.valid & ZIP_STAT_NAME) && facts.name ? facts.name : std::string();
  const std::uint64_t declared = (facts.valid & ZIP_STAT_SIZE) ? facts.size : 0;
  const std::uint64_t stored = (facts.valid & ZIP_STAT_COMP_SIZE) ? facts.comp_size : 0;
  // One copy serves the whole read; the thread's own value is reduced only once the loop is done.
  const std::optional<std::uint64_t> budget = t_read_budget;
  // Under a budget only the start is read, so only what will be read is judged.
  const std::uint64_t judged = budget ? std::min(declared, *budget) : declared;
  // The ratio is judged on what really inflates (below): a declared size alone may lie.
  if (judged > limits_.part_bytes || util::saturating_add(counted_, judged) > limits_.total_bytes) {
    return std::unexpected(part_too_large(name));
  }

  // With nothing left to spend, the entry is not even opened. The result is an empty text marked
  // as cut, so read_xml returns an empty tree instead of an error.
  if (budget && *budget == 0) {
    last_cut_ = true;
    return std::optional<std::string>(std::string());
  }
  std::unique_ptr<zip_file_t, FileCloser> entry(zip_fopen_index(archive_.get(), index, 0));
  if (!entry) return std::unexpected(damaged_part(name));
  // The entry is charged its declared size up front and whatever it inflates to beyond that.
  const std::uint64_t before = counted_;
  // The charge stays even if the entry inflates to less or the read fails later.
  counted_ += judged;

  // The reservation stops at 16 MiB, so a huge declared size cannot claim that memory before bytes
  // arrive; longer text grows as it is read.
  std::string text;
  // The declared size is only a hint for the allocation: it may be a lie in either direction.
  text.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(judged, 16u << 20)));
  std::vector<char> chunk(kReadChunk);
  for (;;) {
    const zip_int64_t got = zip_fread(entry.get(), chunk.data(), chunk.size());
    if (got < 0) return std::unexpected(damaged_part(name));
    if (got == 0) break;
    std::uint64_t take = static_cast<std::uint64_t>(got);
    // Reaching the budget exactly also counts as a cut. With a budget of 100 and 70 bytes held, a
    // chunk of 40 gives 30. The loop ends after a cut, so the subtraction cannot wrap.
    if (budget && text.size() + take >= *budget) {
      take = *budget - text.size();
      last_cut_ = true;
    }
    const std::uint64_t size = text.size() + take;
    // Tested before the append, so the text does not grow past the part cap.
    if (size > limits_.part_bytes || over_ratio(size, stored)) return std::unexpected(part_too_large(name));
    // The entry outgrew its charge. The count is rebuilt from `before` so nothing is charged
    // twice: with 100 before, 50 judged and 80 inflated, it goes from 150 to 180, not 230.
    if (size > judged) {
      counted_ = util::saturating_add(before, size);
      if (counted_ > limits_.total_bytes) return std::unexpected(part_too_large(name));
    }
    text.append(chunk.data(), static_cast<std::size_t>(take));
    if (last_cut_) break;
  }
  // Decided before the trimming below, which would otherwise eat valid UTF-16 bytes. Three drops
  // suffice for UTF-8, since a cut leaves at most three bytes of a four-byte sequence.
  const bool utf16 = text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF");
  // A cut may fall inside a UTF-8 sequence: drop its first bytes.
  for (int dropped = 0; last_cut_ && !utf16 && dropped < 3 && !util::is_valid_utf8(text); ++dropped) text.pop_back();
  // Counts the raw bytes kept, before any UTF-16 decoding and without those just trimmed. A read
  // that failed above spends nothing.
  spend_budget(text.size());
  if (utf16) {
    const bool big_endian = text[0] == '\xFE';
    std::string_view units = std::string_view(text).substr(2);
    // A cut may halve a unit. Without a cut, an odd byte is left in place and makes the decoding
    // fail.
    if (last_cut_ && units.size() % 2 != 0) units.remove_suffix(1);
    auto decoded = utf16_to_utf8(units, big_endian);
    // The cut may also have parted a surrogate pair, so one more try is made without the last
    // unit. A stray surrogate further in fails both times.
    if (!decoded && last_cut_ && units.size() >= 2) decoded = utf16_to_utf8(units.substr(0, units.size() - 2), big_endian);
    if (!decoded) return std::unexpected(CoreError::Document(fmt::format("Document part is not valid text: {}", name)));
    return std::optional<std::string>(std::move(*decoded));
  }
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  // NotText::Keep matters only here; badly formed UTF-16 is an error under either setting.
  if (not_text == NotText::Fail && !util::is_valid_utf8(text)) {
    return std::unexpected(CoreError::Document(fmt::format("Document part is not valid text: {}", name)));
  }
  return std::optional<std::string>(std::move(text));
}

CoreResult<std::optional<std::string>> Package::read_text(std::string_view name) {
  const auto index = locate(name);
  if (!index) return std::optional<std::string>();
  return read_text(*index);
}

CoreResult<std::unique_ptr<pugi::xml_document>> Package::read_xml(std::string_view name) {
  auto text = read_text(name);
  if (!text) return std::unexpected(std::move(text.error()));
  // A missing entry is a success holding a null pointer, so callers test the result and then the
  // pointer.
  if (!*text) return std::unique_ptr<pugi::xml_document>();
  // load_buffer copies the text, so the tree outlives `text`. Whitespace-only text nodes are kept
  // because they can separate words.
  auto document = std::make_unique<pugi::xml_document>();
  // Character data and references are decoded; the declaration's encoding is not consulted,
  // the text is UTF-8 by now. Document type declarations are not expanded (pugixml never
  // does), so an entity cannot grow the text.
  const pugi::xml_parse_result parsed =
      document->load_buffer((*text)->data(), (*text)->size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8);
  if (!parsed && !last_cut_) return std::unexpected(damaged_part(name));
  return document;
}

// Every entry libzip can describe counts towards the total here, whereas read_text charges only
// the entries read.
CoreResult<void> check_package_sizes(const std::string& path, const PackageLimits& limits) {
  auto archive = Package::open(path, limits);
  if (!archive) return {};
  std::uint64_t total = 0;
  const std::uint64_t count = archive->entry_count();
  for (std::uint64_t index = 0; index < count; ++index) {
    const auto sizes = archive->entry_sizes(index);
    if (!sizes) continue;
    // A sum that wrapped round would fall back under the cap, hence the saturating addition.
    total = util::saturating_add(total, sizes->declared);
    if (sizes->declared > limits.part_bytes || total > limits.total_bytes || over_ratio(sizes->declared, sizes->stored)) {
      return std::unexpected(part_too_large(sizes->name));
    }
  }
  return {};
}

// The result points into `name` and lives only as long as it does.
std::string_view local_name(const char* name) {
  const std::string_view text(name == nullptr ? "" : name);
  const std::size_t colon = text.find(':');
  return colon == std::string_view::npos ? text : text.substr(colon + 1);
}

// Escapes are decoded before the split, so %2F acts as a separator. "word/document.xml" with
// "media/my%20pic.png" gives "word/media/my pic.png"; an empty target gives the folder itself.
std::string resolve_part_name(std::string_view part, std::string_view target) {
  std::string decoded;
  for (std::size_t at = 0; at < target.size(); ++at) {
    const auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    // Both digits must exist and be hexadecimal, otherwise the percent sign is kept as it stands.
    // For %20 the value is 2 * 16 + 0 = 32, a space.
    if (target[at] == '%' && at + 2 < target.size() && hex(target[at + 1]) >= 0 && hex(target[at + 2]) >= 0) {
      decoded += static_cast<char>(hex(target[at + 1]) * 16 + hex(target[at + 2]));
      at += 2;
    } else {
      decoded += target[at];
    }
  }
  std::vector<std::string> pieces;
  if (!decoded.starts_with('/')) {
    const std::size_t slash = part.rfind('/');
    if (slash != std::string_view::npos) {
      std::string_view folder = part.substr(0, slash);
      std::size_t start = 0;
      // `start` may equal the size after a trailing slash; the piece is then empty and is dropped.
      while (start <= folder.size()) {
        const std::size_t end = folder.find('/', start);
        const std::string_view piece = folder.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!piece.empty()) pieces.emplace_back(piece);
        if (end == std::string_view::npos) break;
        start = end + 1;
      }
    }
  }
  std::size_t start = 0;
  const std::string_view rest(decoded);
  while (start <= rest.size()) {
    const std::size_t end = rest.find('/', start);
    const std::string_view piece = rest.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (piece == "..") {
      // A ".." at the root is ignored, so the name cannot climb out of the package: "a/b.xml" with
      // "../../c.xml" gives "c.xml".
      if (!pieces.empty()) pieces.pop_back();
    } else if (!piece.empty() && piece != ".") {
      pieces.emplace_back(piece);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::string joined;
  for (const auto& piece : pieces) {
    if (!joined.empty()) joined += '/';
    joined += piece;
  }
  return joined;
}

CoreResult<std::vector<Relationship>> relationships(Package& archive, std::string_view part) {
  // "word/document.xml" leads to "word/_rels/document.xml.rels", and "content.xml" to
  // "_rels/content.xml.rels".
  std::string rels_name;
  const std::size_t slash = part.rfind('/');
  if (part.empty()) {
    rels_name = "_rels/.rels";
  } else if (slash == std::string_view::npos) {
    rels_name = fmt::format("_rels/{}.rels", part);
  } else {
    rels_name = fmt::format("{}/_rels/{}.rels", part.substr(0, slash), part.substr(slash + 1));
  }
  auto document = archive.read_xml(rels_name);
  if (!document) return std::unexpected(std::move(document.error()));
  std::vector<Relationship> rels;
  if (!*document) return rels;
  for (const pugi::xml_node node : (*document)->document_element().children()) {
    // Compared without its prefix, because a file may bind the namespace to one of its own
    // choosing.
    if (local_name(node.name()) != "Relationship") continue;
    Relationship rel;
    rel.id = node.attribute("Id").value();
    rel.type = node.attribute("Type").value();
    // An external target is an outside address, not a part name, so it is left empty. The entry is
    // still listed and its id can be found.
    if (std::string_view(node.attribute("TargetMode").value()) != "External") {
      rel.target = resolve_part_name(part, node.attribute("Target").value());
    }
    rels.push_back(std::move(rel));
  }
  return rels;
}

// The pointer refers into `rels` and is good only while that vector is neither changed nor
// destroyed.
const Relationship* find_relationship(const std::vector<Relationship>& rels, std::string_view type_suffix) {
  for (const auto& rel : rels) {
    const std::string_view type(rel.type);
    // The slash test keeps "sheet" from matching a type that ends in "/worksheet". The strict size
    // comparison guarantees there is a character before the suffix to look at.
    if (type.size() > type_suffix.size() && type.ends_with(type_suffix) &&
        type[type.size() - type_suffix.size() - 1] == '/') {
      return &rel;
    }
  }
  return nullptr;
}

// The bytes come back as stored: unlike read_text, this decodes no UTF-16 and keeps a byte-order
// mark.
std::expected<std::string, std::string> read_whole_file(const std::string& path, bool require_utf8) {
  if (!files::check_path(path)) return std::unexpected(os_error_text(EINVAL));
  auto file = files::RegularFile::open(path);
  if (!file) return std::unexpected(std::move(file.error()));
  struct stat facts {};
  if (::fstat(file->fd(), &facts) != 0) return std::unexpected(os_error_text(errno));
  std::string bytes;
  // The size is a hint only (the file may change while it is read).
  if (facts.st_size > 0 && static_cast<std::uint64_t>(facts.st_size) < bytes.max_size()) {
    const std::uint64_t expected = t_read_budget ? std::min<std::uint64_t>(*t_read_budget, facts.st_size) : facts.st_size;
    bytes.reserve(static_cast<std::size_t>(expected));
  }
  std::vector<char> chunk(kReadChunk);
  const std::optional<std::uint64_t> budget = t_read_budget;
  bool cut = false;
  for (;;) {
    const ssize_t got = file->read_some(chunk.data(), chunk.size());
    if (got < 0) return std::unexpected(os_error_text(errno));
    if (got == 0) break;
    // Written as a subtraction so the sum cannot overflow; a file too long for a string is an
    // error here instead of an exception from append.
    if (static_cast<std::size_t>(got) > bytes.max_size() - bytes.size()) return std::unexpected(os_error_text(EFBIG));
    std::size_t take = static_cast<std::size_t>(got);
    // The same cut as in read_text. A budget of zero still reads one chunk but keeps none of it.
    if (budget && bytes.size() + take >= *budget) {
      take = static_cast<std::size_t>(*budget - bytes.size());
      cut = true;
    }
    bytes.append(chunk.data(), take);
    if (cut) break;
  }
  // Spent before the trimming, so here the dropped bytes count as used, unlike in read_text.
  spend_budget(bytes.size());
  // A cut may fall inside a UTF-8 sequence: drop its first bytes.
  for (int dropped = 0; cut && dropped < 3 && !util::is_valid_utf8(bytes); ++dropped) bytes.pop_back();
  if (require_utf8 && !util::is_valid_utf8(bytes)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return bytes;
}

}  // namespace corvane::documents::package
