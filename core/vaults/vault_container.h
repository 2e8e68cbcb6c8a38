// Pieces of the vault container shared by its writer and by the tools that craft vaults for
// tests and fuzz seeds (private to the vaults module): the header layout and a one-shot
// sealing of a ready-made archive with chosen costs.
//
// Thread contract: stateless functions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/vaults/vaults.h"

namespace corvane::vaults::detail {

// The header (the payload's associated data): magic, version, cipher, costs, salt, the nonce
// zero-padded to 24 bytes, the flag (1 exactly when `envelope` is not empty) and the envelope.
std::vector<std::uint8_t> vault_header(CipherKind cipher, const KdfParams& params, std::span<const std::uint8_t> salt,
                                       std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> envelope);

// The recovery envelope of `data_key` under the key-encryption key of `phrase`: 16 random
// filler bytes, a fresh AES-256-GCM nonce and 12 zeros, the length 48 and the sealed key.
CoreResult<std::vector<std::uint8_t>> recovery_envelope(const SecretKey& data_key, std::string_view phrase);

// A whole vault file around `archive` (which need not be a valid ZIP), with the given costs
// and, when `recovery_phrase` is set, an envelope for it. Fresh salt and nonces.
CoreResult<std::vector<std::uint8_t>> seal_vault_bytes(std::span<const std::uint8_t> archive,
                                                       std::string_view passphrase, CipherKind cipher,
                                                       const KdfParams& params,
                                                       std::optional<std::string_view> recovery_phrase);

}  // namespace corvane::vaults::detail
