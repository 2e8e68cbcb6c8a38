// How the vault module writes its outputs (vault files, encrypted and decrypted files): an
// AtomicOutput that replaces the target only when complete. A named temporary, where one is
// needed, is hidden beside the target as ".<name>.qrv-<16 hex digits>" (the name cut to 200
// bytes so that the whole stays within the 255-byte name limit); the commit flushes the file,
// renames it over the target and flushes the folder.
//
// Thread contract: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "core/files/files.h"

namespace corvane::vaults {

// The I/O layer's text for a file that ends before a read is complete.
inline constexpr std::string_view kShortReadText = "failed to fill whole buffer";

inline files::OutputOptions vault_output_options() {
  files::OutputOptions options;
  options.naming.random_bytes = 8;
  options.naming.make = [](std::string_view target_name, std::string_view random_hex) {
    return "." + std::string(target_name.substr(0, 200)) + ".qrv-" + std::string(random_hex);
  };
  return options;
}

inline files::CommitOptions vault_commit_options() {
  return files::CommitOptions{.replace = true, .flush = files::Flush::All, .sync_folder = true};
}

}  // namespace corvane::vaults
