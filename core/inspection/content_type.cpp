// Content-type detection: the signature table over the first 512 bytes, the text test, and
// the look inside ZIP containers.
#include <zip.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "core/files/files.h"
#include "core/inspection/inspection.h"
#include "core/util/text.h"

namespace corvane::inspection {
namespace {

using Bytes = std::span<const unsigned char>;

// The size test comes first, so memcmp stays inside the bytes and a short input simply does not
// match. "WEBP" at offset 8 needs 12 bytes.
bool has_at(Bytes bytes, std::size_t offset, std::string_view pattern) {
  return bytes.size() >= offset + pattern.size() &&
         std::memcmp(bytes.data() + offset, pattern.data(), pattern.size()) == 0;
}

// A plain function pointer holds the rule, so the lambdas in the table must capture nothing; that
// also lets the table be constexpr.
struct Signature {
  std::string_view mime;
  bool (*matches)(Bytes);
};

// The signature table, tested in this order; each rule needs as many bytes as its pattern reaches.
constexpr std::array<Signature, 13> kSignatures{{
    {"image/png", [](Bytes b) { return has_at(b, 0, "\x89PNG\r\n\x1A\n"); }},
    {"image/jpeg", [](Bytes b) { return has_at(b, 0, "\xFF\xD8\xFF"); }},
    {"application/pdf", [](Bytes b) { return has_at(b, 0, "%PDF-"); }},
    {"application/zip", [](Bytes b) { return has_at(b, 0, "PK\x03\x04"); }},
    {"application/x-7z-compressed", [](Bytes b) { return has_at(b, 0, "7z\xBC\xAF\x27\x1C"); }},
    {"application/gzip", [](Bytes b) { return has_at(b, 0, "\x1F\x8B"); }},
    {"image/webp", [](Bytes b) { return has_at(b, 0, "RIFF") && has_at(b, 8, "WEBP"); }},
    {"audio/wav", [](Bytes b) { return has_at(b, 0, "RIFF") && has_at(b, 8, "WAVE"); }},
    {"audio/flac", [](Bytes b) { return has_at(b, 0, "fLaC"); }},
    {"audio/mpeg", [](Bytes b) { return has_at(b, 0, "ID3"); }},
    {"video/mp4", [](Bytes b) { return has_at(b, 4, "ftyp") || has_at(b, 4, "isom"); }},
    {"application/vnd.sqlite3", [](Bytes b) { return has_at(b, 0, std::string_view("SQLite format 3\0", 16)); }},
    {"application/vnd.microsoft.portable-executable", [](Bytes b) { return has_at(b, 0, "MZ"); }},
}};

// Bytes from 0x80 up pass here and are left to the UTF-8 test. NUL and the other unlisted control
// bytes mark the content as binary.
bool allowed_control(unsigned char c) { return c >= 0x20 || c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x1B; }

// Strict UTF-8. With `allow_cut_end`, a sequence that is valid so far but stopped by the end of
// the bytes passes (the sniff window may end inside a character).
bool valid_utf8(Bytes bytes, bool allow_cut_end) {
  std::size_t at = 0;
  const std::size_t n = bytes.size();
  while (at < n) {
    const unsigned char lead = bytes[at];
    if (lead < 0x80) {
      ++at;
      continue;
    }
    std::size_t length;
    // Only the second byte's range depends on the lead; later bytes may be anything from 0x80 to
    // 0xBF. Narrowing it for four leads rules out overlong forms, surrogates and values past the
    // last code point without decoding the character.
    unsigned char second_min = 0x80, second_max = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) second_min = 0xA0;  // overlong
      if (lead == 0xED) second_max = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) second_min = 0x90;  // overlong
      if (lead == 0xF4) second_max = 0x8F;  // above U+10FFFF
    } else {
      return false;  // stray continuation byte, C0/C1 overlong lead, or F5 and above
    }
    for (std::size_t k = 1; k < length; ++k) {
      // The bytes before the end have passed their range tests by now. With E2 82 as the last two
      // bytes, k = 2 reaches the end and the answer is `allow_cut_end`; E2 41 has already failed
      // at k = 1.
      if (at + k >= n) return allow_cut_end;
      const unsigned char c = bytes[at + k];
      const unsigned char min = k == 1 ? second_min : 0x80;
      const unsigned char max = k == 1 ? second_max : 0xBF;
      if (c < min || c > max) return false;
    }
    at += length;
  }
  return true;
}

// Empty content is not text, so an empty file ends up as "application/octet-stream". The window
// may cut the last character, hence the tolerant form of the UTF-8 test.
bool looks_like_text(Bytes bytes) {
  if (bytes.empty()) return false;
  if (!std::all_of(bytes.begin(), bytes.end(), allowed_control)) return false;
  return valid_utf8(bytes, true);
}

// A "mimetype" member longer than this counts as unreadable: a real one holds a few dozen bytes.
constexpr std::size_t kMimetypeLimit = 256;

// zip_discard closes the archive without writing anything back, which suits an archive that is
// only read.
struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
// An entry reads through its archive, so it must be closed first. The entry is local to
// read_mimetype_member while the caller holds the archive, which gives that order.
struct EntryCloser {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};

// The whole "mimetype" member as text, with its CRC-32 checked by the reader (at its end).
std::optional<std::string> read_mimetype_member(zip_t* archive) {
  const zip_int64_t index = zip_name_locate(archive, "mimetype", ZIP_FL_ENC_RAW);
  if (index < 0) return std::nullopt;
  std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0));
  if (!entry) return std::nullopt;
  std::string content;
  // One byte more than the limit, so that a single full read can already show that the member is
  // too long: 256 bytes are accepted, 257 are refused.
  std::array<char, kMimetypeLimit + 1> buffer{};
  for (;;) {
    const zip_int64_t got = zip_fread(entry.get(), buffer.data(), buffer.size());
    if (got < 0) return std::nullopt;
    // Reading on until 0 matters even when the content looks complete: a checksum mismatch is
    // reported as a negative result at the end of the data.
    if (got == 0) break;
    content.append(buffer.data(), static_cast<std::size_t>(got));
    if (content.size() > kMimetypeLimit) return std::nullopt;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(content.data());
  // The member is complete here, so a character cut off at its end is an error and not an effect
  // of the window.
  if (!valid_utf8(Bytes(bytes, content.size()), false)) return std::nullopt;
  return std::string(util::trim_unicode_space(content));
}

// Rules that need one name fill the second place with "", which the matching loop counts as
// present.
struct MemberRule {
  std::string_view mime;
  std::array<std::string_view, 2> names;  // every listed name must be present
};

constexpr std::array<MemberRule, 5> kMemberRules{{
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", {"word/document.xml", ""}},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", {"xl/workbook.xml", ""}},
    {"application/vnd.openxmlformats-officedocument.presentationml.presentation", {"ppt/presentation.xml", ""}},
    {"application/vnd.android.package-archive", {"AndroidManifest.xml", "classes.dex"}},
    {"application/java-archive", {"META-INF/MANIFEST.MF", ""}},
}};

}  // namespace

// The table goes before the text test because some signatures are printable: a file starting with
// "%PDF-" could otherwise pass as plain text.
std::string classify_signature(std::span<const unsigned char> sniffed) {
  for (const auto& signature : kSignatures) {
    if (signature.matches(sniffed)) return std::string(signature.mime);
  }
  if (looks_like_text(sniffed)) return "text/plain";
  return std::string(kOctetStream);
}

std::optional<std::string> refine_zip_container(const std::filesystem::path& path) {
  auto file = files::RegularFile::open(path);
  if (!file) return std::nullopt;
  int error = 0;
  // If zip_fdopen fails, the descriptor still belongs to `file`. Release it only after success:
  // earlier would leak it on failure, and not at all would leave two owners closing it.
  std::unique_ptr<zip_t, ArchiveCloser> archive(zip_fdopen(file->fd(), 0, &error));
  if (!archive) return std::nullopt;
  file->release();  // the archive owns the descriptor now

  // A type the container names for itself wins over its member names. An unreadable, overlong or
  // absent member falls through to the rules.
  if (auto mimetype = read_mimetype_member(archive.get())) return mimetype;

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  // The views point at strings held by the archive, so they must not outlive it.
  std::vector<std::string_view> names;
  // A negative count would turn into a huge size in the cast; it reserves nothing instead, and the
  // loop below does not run.
  names.reserve(static_cast<std::size_t>(std::max<zip_int64_t>(count, 0)));
  for (zip_int64_t index = 0; index < count; ++index) {
    if (const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(index), ZIP_FL_ENC_RAW)) {
      names.emplace_back(name);
    }
  }
  const auto has_member = [&](std::string_view wanted) {
    return std::any_of(names.begin(), names.end(), [&](std::string_view name) { return util::equal_ignoring_ascii_case(name, wanted); });
  };
  for (const auto& rule : kMemberRules) {
    if (std::all_of(rule.names.begin(), rule.names.end(),
                    [&](std::string_view wanted) { return wanted.empty() || has_member(wanted); })) {
      return std::string(rule.mime);
    }
  }
  return std::nullopt;
}

std::string detect_file_type(const std::filesystem::path& path) {
  std::string answer;
  {
    // The inner scope ends this RegularFile before the container is opened a second time by path.
    auto file = files::RegularFile::open(path);
    if (!file) return std::string(kOctetStream);
    std::array<unsigned char, kSniffLength> sniff{};
    // One read may return fewer bytes than asked for; the span covers just those, so the zeroed
    // rest of the buffer is never classified. A result of 0 gives an empty span.
    const ssize_t got = file->read_some(sniff.data(), sniff.size());
    if (got < 0) return std::string(kOctetStream);
    answer = classify_signature(std::span<const unsigned char>(sniff.data(), static_cast<std::size_t>(got)));
  }
  // The general ZIP type stays as the answer when the second look finds nothing more exact.
  if (answer == kZip) {
    if (auto refined = refine_zip_container(path)) return std::move(*refined);
  }
  return answer;
}

}  // namespace corvane::inspection
