// Checksum verification: the expected digest is normalised first, so a malformed expectation
// fails before the file is touched; the length of the normalised text, not any algorithm
// name it carried, chooses the digests it is compared with.
#include <algorithm>
#include <array>
#include <string>

#include "core/hashing/hashing.h"
#include "core/util/text.h"

namespace corvane::hashing {
namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The first white-space-separated word of a trimmed text.
std::string_view first_word(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (util::unicode_space_length(text, at) != 0) return text.substr(0, at);
  }
  return text;
}

// "sha256", "SHA-512 ", "b3" and the like name an algorithm; the name chooses nothing.
bool is_algorithm_prefix(std::string_view prefix) {
  std::string word;
  for (char c : util::trim_unicode_space(prefix)) {
    if (c != '-') word += ascii_lower(c);
  }
  static constexpr std::array<std::string_view, 4> kNames{"sha256", "sha512", "blake3", "b3"};
  return std::find(kNames.begin(), kNames.end(), word) != kNames.end();
}

}  // namespace

CoreResult<std::string> normalize_expected_checksum(std::string_view expected) {
  const std::string_view trimmed = util::trim_unicode_space(expected);

  std::string_view candidate = trimmed;
  const std::string_view word = first_word(trimmed);
  if (word.size() >= 64 && std::all_of(word.begin(), word.end(), is_hex_digit)) candidate = word;

  if (const auto separator = candidate.find_first_of(":="); separator != std::string_view::npos) {
    if (is_algorithm_prefix(candidate.substr(0, separator))) candidate = candidate.substr(separator + 1);
  }

  // Blanks and colons go; every other character stays and is judged below. Lower-casing
  // only ASCII is enough: no other character lower-cases to a hex digit.
  std::string digest;
  digest.reserve(candidate.size());
  for (std::size_t at = 0; at < candidate.size();) {
    if (const std::size_t space = util::unicode_space_length(candidate, at)) {
      at += space;
      continue;
    }
    if (candidate[at] != ':') digest += ascii_lower(candidate[at]);
    ++at;
  }

  if (digest.empty() || !std::all_of(digest.begin(), digest.end(), is_hex_digit)) {
    return std::unexpected(
        CoreError::Validation("Expected checksum must be a hexadecimal SHA-256, BLAKE3 or SHA-512 digest"));
  }
  if (digest.size() != 64 && digest.size() != 128) {
    return std::unexpected(CoreError::Validation("Expected checksum has " + std::to_string(digest.size()) +
                                                 " hex characters; SHA-256/BLAKE3 need 64 and SHA-512 needs 128"));
  }
  return digest;
}

CoreResult<bool> verify_checksum_job(const std::filesystem::path& path, std::string_view expected) {
  auto digest = normalize_expected_checksum(expected);
  if (!digest) return std::unexpected(std::move(digest.error()));
  auto report = hash_file_multi(path);
  if (!report) return std::unexpected(std::move(report.error()));
  if (digest->size() == 64) return *digest == report->blake3 || *digest == report->sha256;
  return *digest == report->sha512;
}

}  // namespace corvane::hashing
