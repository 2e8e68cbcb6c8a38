// The PNG writer: zlib level 9 (with a short match search, below) and the filter chosen per
// row, spread over every core.
//
// The rows are cut into bands. Each band is filtered and deflated on its own, as a raw
// deflate stream primed with the 32 KiB of filtered data before it (so a band loses almost
// nothing against one long stream), and every band but the last ends in a sync flush: an
// empty stored block that leaves the stream byte-aligned and not final. The bands joined after
// one zlib header, with the Adler-32 of the whole filtered data combined from the bands' own,
// are one standard zlib stream: any decoder reads the file, and zlib's inflate checks the
// Adler-32 over all of it.
//
// A row's filter depends only on that row and the one above it (unfiltered), so each band
// filters its rows, and the rows before it that its dictionary needs, by itself. The choice
// per row is the usual heuristic: of None, Sub, Up, Average and Paeth, the one whose filtered
// bytes, read as signed, have the smallest sum of magnitudes (the first on a tie).
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <tbb/parallel_for.h>

#include "core/media/image.h"
#include "core/media/image_internal.h"

namespace corvane::media {

namespace {

constexpr std::size_t kWindow = 32768;           // deflate's window: the dictionary of a band
constexpr std::size_t kBandBytes = 512 * 1024;   // filtered bytes a band holds, at least one row
constexpr std::size_t kChunkBytes = 1024 * 1024; // IDAT chunk payload
// How far back deflate looks for a longer match. Filtered photographs hold few repeats: the
// long chains of stock level 9 (4096) spend most of the time on candidates that lose to
// literals (measured on 12-megapixel photos: files within 0.2 % or smaller at 16, 2-5 times
// faster); drawings and text meet their long matches early, and lose about 2 % here.
constexpr int kMaxChain = 16;

// The samples of one row as PNG stores them: 16-bit samples big-endian.
void load_row(const Image& image, std::size_t row_bytes, std::uint32_t row, std::uint8_t* out) {
  const std::uint8_t* in = image.pixels.data() + row_bytes * row;
  if (bytes_per_sample(image.layout) == 1) {
    std::memcpy(out, in, row_bytes);
    return;
  }
  for (std::size_t at = 0; at < row_bytes; at += 2) {
    std::uint16_t v;
    std::memcpy(&v, in + at, 2);
    out[at] = static_cast<std::uint8_t>(v >> 8);
    out[at + 1] = static_cast<std::uint8_t>(v & 0xff);
  }
}

std::uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  if (pb <= pc) return static_cast<std::uint8_t>(b);
  return static_cast<std::uint8_t>(c);
}

// Appends the filtered rows [first, last) to `out`: each the filter's number, then its bytes.
// The five sums are taken in one pass over the row and only the chosen filter is written.
void filter_rows(const Image& image, std::size_t row_bytes, std::size_t bpp, std::uint32_t first, std::uint32_t last,
                 std::vector<std::uint8_t>& out) {
  std::vector<std::uint8_t> previous(row_bytes, 0), current(row_bytes);
  if (first > 0) load_row(image, row_bytes, first - 1, previous.data());
  const auto size_of = [](std::uint8_t v) { return static_cast<std::uint32_t>(std::abs(static_cast<std::int8_t>(v))); };
  for (std::uint32_t row = first; row < last; ++row) {
    load_row(image, row_bytes, row, current.data());
    const std::uint8_t* x = current.data();
    const std::uint8_t* b = previous.data();
    std::uint64_t sum[5] = {0, 0, 0, 0, 0};
    for (std::size_t i = 0; i < bpp; ++i) {
      sum[0] += size_of(x[i]);
      sum[1] += size_of(x[i]);
      sum[2] += size_of(static_cast<std::uint8_t>(x[i] - b[i]));
      sum[3] += size_of(static_cast<std::uint8_t>(x[i] - (b[i] >> 1)));
      sum[4] += size_of(static_cast<std::uint8_t>(x[i] - b[i]));  // Paeth of (0, b, 0) is b
    }
    for (std::size_t i = bpp; i < row_bytes; ++i) {
      const int a = x[i - bpp], c = b[i - bpp];
      sum[0] += size_of(x[i]);
      sum[1] += size_of(static_cast<std::uint8_t>(x[i] - a));
      sum[2] += size_of(static_cast<std::uint8_t>(x[i] - b[i]));
      sum[3] += size_of(static_cast<std::uint8_t>(x[i] - ((a + b[i]) >> 1)));
      sum[4] += size_of(static_cast<std::uint8_t>(x[i] - paeth(a, b[i], c)));
    }
    std::size_t best = 0;
    for (std::size_t f = 1; f < 5; ++f) {
      if (sum[f] < sum[best]) best = f;
    }
    const std::size_t at = out.size();
    out.resize(at + 1 + row_bytes);
    std::uint8_t* y = out.data() + at + 1;
    out[at] = static_cast<std::uint8_t>(best);
    // The first pixel has no left neighbour: a and c read as 0 there.
    const auto write = [&](auto&& filtered) {
      for (std::size_t i = 0; i < bpp; ++i) y[i] = filtered(x[i], 0, b[i], 0);
      for (std::size_t i = bpp; i < row_bytes; ++i) y[i] = filtered(x[i], x[i - bpp], b[i], b[i - bpp]);
    };
    switch (best) {
      case 0: std::memcpy(y, x, row_bytes); break;
      case 1: write([](int v, int a, int, int) { return static_cast<std::uint8_t>(v - a); }); break;
      case 2: write([](int v, int, int up, int) { return static_cast<std::uint8_t>(v - up); }); break;
      case 3: write([](int v, int a, int up, int) { return static_cast<std::uint8_t>(v - ((a + up) >> 1)); }); break;
      default: write([](int v, int a, int up, int c) { return static_cast<std::uint8_t>(v - paeth(a, up, c)); }); break;
    }
    std::swap(previous, current);
  }
}

struct Band {
  std::string deflated;
  std::uint32_t adler = 0;
  std::uint64_t length = 0;  // filtered bytes
  std::string error;
};

// Deflates `data` as one band of the stream: primed with `dictionary`, ending in a sync flush
// unless it is the last band.
void deflate_band(const std::uint8_t* dictionary, std::size_t dictionary_size, const std::uint8_t* data,
                  std::size_t size, bool last, Band& band) {
  z_stream stream{};
  if (deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_FILTERED) != Z_OK) {
    band.error = "out of memory";
    return;
  }
  // Level 9's lazy matching and match lengths, with a hash chain followed kMaxChain links
  // deep instead of 4096.
  if (deflateTune(&stream, 32, 258, 258, kMaxChain) != Z_OK) {
    deflateEnd(&stream);
    band.error = "cannot tune the compressor";
    return;
  }
  if (dictionary_size > 0 &&
      deflateSetDictionary(&stream, dictionary, static_cast<uInt>(dictionary_size)) != Z_OK) {
    deflateEnd(&stream);
    band.error = "cannot prime the compressor";
    return;
  }
  // Room for deflate to write into, left unzeroed (it is as large as the band's data); a
  // growth keeps what is written.
  const auto grow_to = [&band](std::size_t bytes) {
    band.deflated.resize_and_overwrite(bytes, [](char*, std::size_t n) { return n; });
  };
  grow_to(deflateBound(&stream, size) + 64);
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = static_cast<uInt>(size);
  std::size_t produced = 0;
  for (;;) {
    stream.next_out = reinterpret_cast<Bytef*>(band.deflated.data() + produced);
    stream.avail_out = static_cast<uInt>(band.deflated.size() - produced);
    const int status = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
    produced = band.deflated.size() - stream.avail_out;
    if (status == Z_STREAM_ERROR) {
      band.error = "compression failed";
      break;
    }
    if (last ? status == Z_STREAM_END : stream.avail_out != 0) break;
    grow_to(band.deflated.size() * 2);
  }
  deflateEnd(&stream);  // Z_DATA_ERROR for a band left open on purpose: nothing to report
  band.deflated.resize(produced);
  band.adler = static_cast<std::uint32_t>(adler32(adler32(0, nullptr, 0), data, static_cast<uInt>(size)));
  band.length = size;
}

void put_be32(std::string& out, std::uint32_t v) {
  const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>((v >> 16) & 0xff),
                         static_cast<char>((v >> 8) & 0xff), static_cast<char>(v & 0xff)};
  out.append(bytes, 4);
}

void put_chunk(std::string& out, const char type[4], const char* data, std::size_t size) {
  put_be32(out, static_cast<std::uint32_t>(size));
  const std::size_t start = out.size();
  out.append(type, 4);
  out.append(data, size);
  const auto crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(out.data() + start),
                         static_cast<uInt>(size + 4));
  put_be32(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

Encoded encode_png(const Image& image) {
  std::optional<Image> converted;
  const Image* source = &image;
  if (image.layout == PixelLayout::Rgb32F || image.layout == PixelLayout::Rgba32F) {
    auto wide = convert_layout(image, image.layout == PixelLayout::Rgb32F ? PixelLayout::Rgb16 : PixelLayout::Rgba16);
    if (!wide) return std::unexpected(wide.error());
    converted = std::move(*wide);
    source = &*converted;
  }
  if (source->width == 0 || source->height == 0 || source->width > 0x7fffffff || source->height > 0x7fffffff) {
    return std::unexpected(std::string("invalid image dimensions"));
  }
  const std::size_t channels = channels_of(source->layout);
  const std::size_t bpp = channels * bytes_per_sample(source->layout);
  const std::size_t row_bytes = std::size_t{source->width} * bpp;
  const std::size_t line = row_bytes + 1;
  if (source->pixels.size() != row_bytes * source->height) return std::unexpected(std::string("unexpected pixel buffer size"));

  const std::uint32_t band_rows = static_cast<std::uint32_t>(std::max<std::size_t>(1, kBandBytes / line));
  const std::uint32_t band_count = (source->height + band_rows - 1) / band_rows;
  const std::uint32_t dictionary_rows = static_cast<std::uint32_t>((kWindow + line - 1) / line);
  std::vector<Band> bands(band_count);
  tbb::parallel_for(std::uint32_t{0}, band_count, [&](std::uint32_t index) {
    const std::uint32_t first = index * band_rows;
    const std::uint32_t last = std::min(source->height, first + band_rows);
    const std::uint32_t primed = first - std::min(first, dictionary_rows);
    std::vector<std::uint8_t> filtered;
    filtered.reserve(std::size_t{last - primed} * line);
    filter_rows(*source, row_bytes, bpp, primed, last, filtered);
    const std::size_t before = std::size_t{first - primed} * line;
    const std::size_t dictionary = std::min(before, kWindow);
    deflate_band(filtered.data() + before - dictionary, dictionary, filtered.data() + before, filtered.size() - before,
                 index + 1 == band_count, bands[index]);
  });

  // One zlib stream: the header (deflate, 32 KiB window, maximum compression), the bands, the
  // Adler-32 of everything they hold.
  std::string stream("\x78\xda", 2);
  std::uint32_t adler = static_cast<std::uint32_t>(adler32(0, nullptr, 0));
  std::size_t total = 2 + 4;
  for (const Band& band : bands) {
    if (!band.error.empty()) return std::unexpected(band.error);
    total += band.deflated.size();
  }
  stream.reserve(total);
  for (Band& band : bands) {
    stream += band.deflated;
    adler = static_cast<std::uint32_t>(adler32_combine(adler, band.adler, static_cast<z_off_t>(band.length)));
    std::string().swap(band.deflated);
  }
  put_be32(stream, adler);

  std::string out("\x89PNG\r\n\x1a\n", 8);
  out.reserve(8 + 25 + stream.size() + (stream.size() / kChunkBytes + 1) * 12 + 12);
  std::string header;
  put_be32(header, source->width);
  put_be32(header, source->height);
  const char colour = channels == 1 ? 0 : channels == 2 ? 4 : channels == 3 ? 2 : 6;
  header += static_cast<char>(bytes_per_sample(source->layout) * 8);
  header += colour;
  header.append(3, '\0');  // deflate, adaptive filtering, no interlace
  put_chunk(out, "IHDR", header.data(), header.size());
  for (std::size_t at = 0; at < stream.size(); at += kChunkBytes) {
    put_chunk(out, "IDAT", stream.data() + at, std::min(kChunkBytes, stream.size() - at));
  }
  put_chunk(out, "IEND", "", 0);
  return out;
}

}  // namespace corvane::media
