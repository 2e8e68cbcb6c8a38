// The BIP-39 English word list, compiled in from the build's generated source (see
// cmake/bip39_wordlist.cmake, which checks the list's SHA-256). Sorted, 2048 words.
//
// Thread contract: an immutable table.
#pragma once

#include <array>
#include <string_view>

namespace corvane::vaults {

extern const std::array<std::string_view, 2048> kBip39EnglishWords;

}  // namespace corvane::vaults
