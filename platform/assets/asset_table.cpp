// Lookup in the embedded front-end table: an exact key match, then a fresh Brotli decode of
// the stored stream into a buffer that starts at the stored size and doubles while the
// decoder asks for room. A stream that ends early or does not decode counts as no file.
//
// Thread contract: no shared mutable state; each lookup owns its decoder and its buffer.

#include "platform/assets/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace corvane::platform::assets {

namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

std::optional<std::vector<std::uint8_t>> decode(std::span<const std::uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;

  std::vector<std::uint8_t> out(std::max<std::size_t>(stream.size(), 64));
  std::size_t written = 0;
  const std::uint8_t* next_in = stream.data();
  std::size_t avail_in = stream.size();

  for (;;) {
    std::uint8_t* next_out = out.data() + written;
    std::size_t avail_out = out.size() - written;
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    written = out.size() - avail_out;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the stored data is not one clean stream.
        if (avail_in != 0) return std::nullopt;
        out.resize(written);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        out.resize(out.size() * 2);
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // All input is already given, so the stream was cut short.
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

}  // namespace

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  const auto it = std::ranges::find(files_, key, &StoredAsset::key);
  if (it == files_.end()) return std::nullopt;
  return decode(it->brotli);
}

}  // namespace corvane::platform::assets
