// AssetTable: the front-end files compiled into the program, keyed by path ("/index.html",
// "/assets/index-XXXXXXXX.js"), each stored as a complete Brotli stream. Nothing is read from
// disk and nothing is cached: every lookup decodes a fresh copy.
//
// Thread contract: the table is read-only after construction; lookups may run concurrently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform::assets {

struct StoredAsset {
  std::string_view key;                 // "/index.html"
  std::span<const std::uint8_t> brotli; // the stored stream
};

class AssetTable {
 public:
  explicit AssetTable(std::span<const StoredAsset> files) : files_(files) {}

  // The file's bytes decoded in full, or nullopt when there is no such key or the stream
  // does not decode (a stream cut short counts as no file).
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
  std::span<const StoredAsset> files() const { return files_; }

 private:
  std::span<const StoredAsset> files_;
};

// The table generated at build time from the front end's build output (defined in the
// generated source that is linked into the program).
const AssetTable& embedded_assets();

}  // namespace corvane::platform::assets
