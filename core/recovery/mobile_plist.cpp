// Property-list reading for the mobile backup inspection: the first-string value rule of the
// text form, and the IsEncrypted flag in the text form and in the binary form ("bplist00": a
// table of object offsets located by a 32-byte trailer, objects marked by their first byte).
// Every offset, count and width taken from a binary list is checked against its length.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/recovery/mobile.h"

namespace corvane::recovery {

namespace {

constexpr std::string_view kEncryptedKey = "IsEncrypted";

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool text_says_encrypted(std::string_view text) {
  const std::string key = "<key>" + std::string(kEncryptedKey) + "</key>";
  for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
    std::size_t value = at + key.size();
    while (value < text.size() && is_xml_space(text[value])) ++value;
    if (text.substr(value).starts_with("<true/>")) return true;
  }
  return false;
}

class BinaryPlist {
 public:
  explicit BinaryPlist(std::string_view data) : data_(data) {}

  // False when the header or trailer is not that of a binary property list.
  bool open() {
    if (data_.size() < 8 + 32 || !data_.starts_with("bplist0")) return false;
    const std::size_t trailer = data_.size() - 32;
    offset_size_ = byte(trailer + 6);
    ref_size_ = byte(trailer + 7);
    if (offset_size_ < 1 || offset_size_ > 8 || ref_size_ < 1 || ref_size_ > 8) return false;
    auto objects = be(trailer + 8, 8);
    auto top = be(trailer + 16, 8);
    auto table = be(trailer + 24, 8);
    if (!objects || !top || !table) return false;
    objects_ = *objects;
    top_ = *top;
    table_ = *table;
    // The table lies between the header and the trailer.
    if (table_ < 8 || table_ > trailer || objects_ > (trailer - table_) / offset_size_) return false;
    return top_ < objects_;
  }

  // True when the top object is a dictionary mapping the ASCII key `key` to true.
  bool top_maps_to_true(std::string_view key) const {
    auto top = offset_of(top_);
    if (!top || (byte(*top) >> 4) != 0xD) return false;
    auto count = length_at(*top);
    if (!count) return false;
    const auto [entries, refs] = *count;
    if (refs > data_.size() || entries > (data_.size() - refs) / (2 * static_cast<std::uint64_t>(ref_size_))) return false;
    for (std::uint64_t index = 0; index < entries; ++index) {
      auto key_ref = be(refs + index * ref_size_, ref_size_);
      auto value_ref = be(refs + (entries + index) * ref_size_, ref_size_);
      if (!key_ref || !value_ref) return false;
      if (ascii_string(*key_ref) != key) continue;
      auto value = offset_of(*value_ref);
      return value && byte(*value) == 0x09;
    }
    return false;
  }

 private:
  unsigned char byte(std::uint64_t at) const { return at < data_.size() ? static_cast<unsigned char>(data_[at]) : 0; }

  std::optional<std::uint64_t> be(std::uint64_t at, unsigned width) const {
    if (at > data_.size() || width > data_.size() - at) return std::nullopt;
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) value = (value << 8) | byte(at + i);
    return value;
  }

  std::optional<std::uint64_t> offset_of(std::uint64_t ref) const {
    if (ref >= objects_) return std::nullopt;
    auto offset = be(table_ + ref * offset_size_, offset_size_);
    if (!offset || *offset < 8 || *offset >= data_.size()) return std::nullopt;
    return offset;
  }

  // The count of the object marked at `at` (its low nibble, or the integer object after the
  // marker when the nibble is 0xF) and where its content starts.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> length_at(std::uint64_t at) const {
    const unsigned nibble = byte(at) & 0x0F;
    if (nibble != 0x0F) return std::pair{std::uint64_t{nibble}, at + 1};
    const unsigned char marker = byte(at + 1);
    if ((marker >> 4) != 0x1 || (marker & 0x0F) > 3) return std::nullopt;
    const unsigned width = 1u << (marker & 0x0F);
    auto count = be(at + 2, width);
    if (!count) return std::nullopt;
    return std::pair{*count, at + 2 + width};
  }

  // The text of an ASCII string object; empty for anything else.
  std::string_view ascii_string(std::uint64_t ref) const {
    auto at = offset_of(ref);
    if (!at || (byte(*at) >> 4) != 0x5) return {};
    auto length = length_at(*at);
    if (!length || length->second > data_.size() || length->first > data_.size() - length->second) return {};
    return data_.substr(length->second, length->first);
  }

  std::string_view data_;
  unsigned offset_size_ = 0;
  unsigned ref_size_ = 0;
  std::uint64_t objects_ = 0;
  std::uint64_t top_ = 0;
  std::uint64_t table_ = 0;
};

}  // namespace

std::optional<std::string> plist_text_value(std::string_view plist, std::string_view key) {
  const std::string key_text = "<key>" + std::string(key) + "</key>";
  const std::size_t at = plist.find(key_text);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = plist.substr(at);
  const std::size_t open = rest.find("<string>");
  const std::size_t close = rest.find("</string>");
  if (open == std::string_view::npos || close == std::string_view::npos) return std::nullopt;
  const std::size_t start = open + std::string_view("<string>").size();
  if (close <= start) return std::nullopt;
  return std::string(rest.substr(start, close - start));
}

bool plist_says_encrypted(std::string_view bytes) {
  if (bytes.starts_with("bplist")) {
    BinaryPlist plist(bytes);
    return plist.open() && plist.top_maps_to_true(kEncryptedKey);
  }
  return text_says_encrypted(bytes);
}

}  // namespace corvane::recovery
