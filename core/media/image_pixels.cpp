// Pixel work on decoded images: Lanczos-3 resampling in two separable passes and conversion
// between the ten layouts. Every buffer made here (the result, the pass between the two
// directions and the weight table) is held to kImageMemoryLimit before it is allocated.
//
// Resampling works on the samples as stored (0..255, 0..65535, or floats unclamped) with float
// accumulation, colour premultiplied by alpha; the layout is kept.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "core/media/image.h"
#include "core/media/image_internal.h"

namespace corvane::media {

// The zero check runs before the size check, so an empty side gets its own text rather than the
// memory one. Only the size, the layout and the pixels are set. The orientation of a source image
// is not carried over, so an image that still has to be turned must go through upright before it
// is resized or converted.
std::expected<Image, std::string> blank_image(std::uint32_t width, std::uint32_t height, PixelLayout layout) {
  if (width == 0 || height == 0) return std::unexpected(std::string("The image has a width or height of 0"));
  const auto bytes = pixel_buffer_bytes(width, height, layout);
  if (!bytes) return std::unexpected(std::string(kMemoryLimitText));
  Image image;
  image.width = width;
  image.height = height;
  image.layout = layout;
  image.pixels.resize(static_cast<std::size_t>(*bytes));
  return image;
}

namespace {

// Half the width of the filter in source pixels when enlarging; make_taps widens it by the shrink
// factor when reducing.
constexpr double kRadius = 3.0;

// The Lanczos kernel, sinc(x) times sinc(x / 3), written as one fraction. At 0.5 it gives about
// 0.61 and at 1.5 about -0.14. These negative lobes keep edges sharp, but they also let sums run
// below 0 or above the sample maximum, which store has to clamp.
double lanczos3(double x) {
  x = std::fabs(x);
  // At zero the fraction below would be 0 / 0; its limit there is 1.
  if (x < 1e-8) return 1.0;
  if (x >= kRadius) return 0.0;
  const double px = std::numbers::pi * x;
  return kRadius * std::sin(px) * std::sin(px / kRadius) / (px * px);
}

// For each destination index, the first source index and the weights of the taps from there.
struct Taps {
  // The stride of the weight table: the row of index i starts at i * per_output, and only its
  // first count[i] weights are used.
  std::size_t per_output = 0;
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<float> weights;  // per_output per destination index
};

// An upper bound on the taps of one output index. Flooring one end of the window and ceiling the
// other adds less than 2 to its width, hence the + 2. Enlarging gives 3 * 2 + 2 = 8; shrinking 400
// to 100 gives 12 * 2 + 2 = 26. resize_lanczos3 uses the same function to size the table before
// make_taps allocates it, so the two must stay in agreement.
std::size_t taps_per_output(std::uint32_t source, std::uint32_t target) {
  const double scale = std::max(1.0, static_cast<double>(source) / target);
  return static_cast<std::size_t>(std::ceil(kRadius * scale)) * 2 + 2;
}

// Builds the weights along one axis; target must not be 0. For 400 to 100, output 0 has its centre
// at 0.5 * 4 = 2 and a support of 12, so its window of -10 to 14 is cut to source indices 0 to 13.
// The first tap then lies at (0.5 - 2) / 4 = -0.375 in the kernel. At the borders the window is
// cut short, not filled with repeated edge pixels.
Taps make_taps(std::uint32_t source, std::uint32_t target) {
  Taps taps;
  const double ratio = static_cast<double>(source) / target;
  // When shrinking, the kernel is stretched so that every source pixel contributes, which prevents
  // aliasing. When enlarging it keeps its natural width, since a narrower one would leave gaps.
  const double filter_scale = std::max(1.0, ratio);
  const double support = kRadius * filter_scale;
  taps.per_output = taps_per_output(source, target);
  taps.first.resize(target);
  taps.count.resize(target);
  taps.weights.assign(std::size_t{target} * taps.per_output, 0.0F);
  for (std::uint32_t out = 0; out < target; ++out) {
    // The half offsets map pixel centres to pixel centres; without them the result would be
    // shifted against the source.
    const double centre = (out + 0.5) * ratio;
    const auto left = static_cast<std::int64_t>(std::max(0.0, std::floor(centre - support)));
    const auto right = static_cast<std::int64_t>(std::min<double>(source, std::ceil(centre + support)));
    std::size_t n = static_cast<std::size_t>(std::max<std::int64_t>(right - left, 1));
    n = std::min(n, taps.per_output);
    float* w = taps.weights.data() + std::size_t{out} * taps.per_output;
    double sum = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const double x = (static_cast<double>(left + static_cast<std::int64_t>(k)) + 0.5 - centre) / filter_scale;
      const double value = lanczos3(x);
      w[k] = static_cast<float>(value);
      sum += value;
    }
    // Weights are scaled to add up to 1, so a flat area keeps its value, also where the window was
    // cut at a border. A sum of 0 cannot be divided by, so the first tap then takes a weight of 1.
    if (sum != 0) {
      for (std::size_t k = 0; k < n; ++k) w[k] = static_cast<float>(w[k] / sum);
    } else {
      w[0] = 1.0F;
    }
    // These two limits keep first + count within the source and count at 1 or more. The loops in
    // resample index by them without any bounds check of their own.
    taps.first[out] = static_cast<std::uint32_t>(std::min<std::int64_t>(left, source - 1));
    taps.count[out] = static_cast<std::uint32_t>(std::min<std::size_t>(n, source - taps.first[out]));
  }
  return taps;
}

// The index counts samples, not bytes. The copy through memcpy is needed because the pixels are a
// plain byte buffer, which may not be read directly through a pointer to a wider type.
template <class T>
float load(const std::uint8_t* base, std::size_t index) {
  T value;
  std::memcpy(&value, base + index * sizeof(T), sizeof(T));
  return static_cast<float>(value);
}

// Integer samples are clamped before rounding, because filter overshoot would otherwise wrap in
// the cast: for 8 bits, -12.3 becomes 0, 254.6 becomes 255 and 261 becomes 255. Floats are stored
// as they are.
template <class T>
void store(std::uint8_t* base, std::size_t index, float value) {
  if constexpr (std::is_floating_point_v<T>) {
    std::memcpy(base + index * sizeof(T), &value, sizeof(T));
  } else {
    constexpr float top = static_cast<float>(std::numeric_limits<T>::max());
    const T stored = static_cast<T>(std::lround(std::clamp(value, 0.0F, top)));
    std::memcpy(base + index * sizeof(T), &stored, sizeof(T));
  }
}

// Colour is filtered premultiplied by alpha, so that the colour of clear pixels (often black)
// does not bleed into the edges of what is visible; the result is divided again.
template <class T>
constexpr float alpha_unit() {
  if constexpr (std::is_floating_point_v<T>) {
    return 1.0F;
  } else {
    return static_cast<float>(std::numeric_limits<T>::max());
  }
}

// Writes one pixel's filtered sums, undoing the premultiplication when there is alpha.
template <class T>
void store_pixel_sums(std::uint8_t* target, std::size_t first_sample, const float* sums, std::size_t channels,
                      bool alpha) {
  if (!alpha) {
    for (std::size_t c = 0; c < channels; ++c) store<T>(target, first_sample + c, sums[c]);
    return;
  }
  // Alpha is the last sample. Averaging an opaque 8-bit 200 with a clear pixel gives a colour sum
  // of 100 and an alpha sum of 127.5; coverage is 0.5, and 100 / 0.5 restores 200.
  const std::size_t a = channels - 1;
  const float coverage = sums[a] / alpha_unit<T>();
  for (std::size_t c = 0; c < a; ++c) {
    // Coverage near 0, or below it from the negative lobes, would blow the colour up or flip its
    // sign, so the colour becomes 0 there.
    store<T>(target, first_sample + c, coverage > 1e-6F ? sums[c] / coverage : 0.0F);
  }
  store<T>(target, first_sample + a, sums[a]);
}

// One pixel's samples, premultiplied when there is alpha.
template <class T>
void load_pixel_samples(const std::uint8_t* source, std::size_t first_sample, float* samples, std::size_t channels,
                        bool alpha) {
  for (std::size_t c = 0; c < channels; ++c) samples[c] = load<T>(source, first_sample + c);
  if (alpha) {
    const float coverage = samples[channels - 1] / alpha_unit<T>();
    // The loop stops before the last sample, as alpha itself must stay unmultiplied for the
    // division afterwards.
    for (std::size_t c = 0; c + 1 < channels; ++c) samples[c] *= coverage;
  }
}

// The two passes over samples of type T with `channels` per pixel. `horizontal_first` picks
// the order whose in-between buffer is the smaller; it holds premultiplied sums.
template <class T>
void resample(const Image& in, Image& out, std::size_t channels, bool horizontal_first, std::vector<float>& between,
              const Taps& across, const Taps& down) {
  // The caller has already sized out and between for the chosen order. Tasks split the work by
  // rows and each writes only its own, so no locking is needed.
  const std::uint32_t src_w = in.width, src_h = in.height, dst_w = out.width, dst_h = out.height;
  const std::uint8_t* source = in.pixels.data();
  std::uint8_t* target = out.pixels.data();
  // Two channels mean grey with alpha and four mean RGBA; one and three have none.
  const bool alpha = channels == 2 || channels == 4;
  if (horizontal_first) {
    // source (src_w × src_h) -> between (dst_w × src_h) -> target (dst_w × dst_h)
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, src_h), [&](const auto& rows) {
      float samples[4];
      for (std::uint32_t y = rows.begin(); y != rows.end(); ++y) {
        for (std::uint32_t x = 0; x < dst_w; ++x) {
          const float* w = across.weights.data() + std::size_t{x} * across.per_output;
          float sums[4] = {0, 0, 0, 0};
          for (std::uint32_t k = 0; k < across.count[x]; ++k) {
            load_pixel_samples<T>(source, (std::size_t{y} * src_w + across.first[x] + k) * channels, samples, channels,
                                  alpha);
            for (std::size_t c = 0; c < channels; ++c) sums[c] += w[k] * samples[c];
          }
          // The sums are kept unrounded and unclamped, so precision and overshoot survive into the
          // second pass and rounding happens once, at the end.
          for (std::size_t c = 0; c < channels; ++c) between[(std::size_t{y} * dst_w + x) * channels + c] = sums[c];
        }
      }
    });
    // This pass reads several rows of between for one output row, so the first pass must be
    // complete. parallel_for returns only when all its rows are done.
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, dst_h), [&](const auto& rows) {
      for (std::uint32_t y = rows.begin(); y != rows.end(); ++y) {
        const float* w = down.weights.data() + std::size_t{y} * down.per_output;
        for (std::uint32_t x = 0; x < dst_w; ++x) {
          float sums[4] = {0, 0, 0, 0};
          for (std::uint32_t k = 0; k < down.count[y]; ++k) {
            const float* row = between.data() + ((std::size_t{down.first[y]} + k) * dst_w + x) * channels;
            for (std::size_t c = 0; c < channels; ++c) sums[c] += w[k] * row[c];
          }
          store_pixel_sums<T>(target, (std::size_t{y} * dst_w + x) * channels, sums, channels, alpha);
        }
      }
    });
  } else {
    // source (src_w × src_h) -> between (src_w × dst_h) -> target (dst_w × dst_h)
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, dst_h), [&](const auto& rows) {
      float samples[4];
      for (std::uint32_t y = rows.begin(); y != rows.end(); ++y) {
        const float* w = down.weights.data() + std::size_t{y} * down.per_output;
        for (std::uint32_t x = 0; x < src_w; ++x) {
          float sums[4] = {0, 0, 0, 0};
          for (std::uint32_t k = 0; k < down.count[y]; ++k) {
            load_pixel_samples<T>(source, ((std::size_t{down.first[y]} + k) * src_w + x) * channels, samples, channels,
                                  alpha);
            for (std::size_t c = 0; c < channels; ++c) sums[c] += w[k] * samples[c];
          }
          for (std::size_t c = 0; c < channels; ++c) between[(std::size_t{y} * src_w + x) * channels + c] = sums[c];
        }
      }
    });
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, dst_h), [&](const auto& rows) {
      for (std::uint32_t y = rows.begin(); y != rows.end(); ++y) {
        for (std::uint32_t x = 0; x < dst_w; ++x) {
          const float* w = across.weights.data() + std::size_t{x} * across.per_output;
          float sums[4] = {0, 0, 0, 0};
          for (std::uint32_t k = 0; k < across.count[x]; ++k) {
            const float* pixel = between.data() + (std::size_t{y} * src_w + across.first[x] + k) * channels;
            for (std::size_t c = 0; c < channels; ++c) sums[c] += w[k] * pixel[c];
          }
          store_pixel_sums<T>(target, (std::size_t{y} * dst_w + x) * channels, sums, channels, alpha);
        }
      }
    });
  }
}

// The bytes of a float buffer of width × height × channels, or nothing above the limit.
std::optional<std::uint64_t> float_buffer_bytes(std::uint32_t width, std::uint32_t height, std::size_t channels) {
  // The limit is tested as if there were four channels, whatever the count asked for. A quarter of
  // that size is one float a pixel: 1000 × 500 gives 8,000,000 bytes, and three channels of it
  // 6,000,000.
  const auto bytes = pixel_buffer_bytes(width, height, PixelLayout::Rgba32F);  // 16 bytes a pixel
  if (!bytes) return std::nullopt;
  return *bytes / 4 * channels;
}

// Normalised RGBA of one pixel (floats as stored).
using LoadPixel = void (*)(const std::uint8_t*, std::size_t, float*);
using StorePixel = void (*)(std::uint8_t*, std::size_t, const float*);

// Integers are divided by their maximum, so full scale is 1.0 at either depth and values can move
// between depths.
template <class T>
float unit(T value) {
  if constexpr (std::is_floating_point_v<T>) {
    return value;
  } else {
    return static_cast<float>(value) / static_cast<float>(std::numeric_limits<T>::max());
  }
}

// The inverse of unit. An 8-bit 128 taken to 16 bits is 128 / 255 * 65535 = 32896. Integer targets
// clamp to 0..1 first, so float samples above 1 lose their excess; float targets keep it.
template <class T>
T from_unit(float value) {
  if constexpr (std::is_floating_point_v<T>) {
    return value;
  } else {
    constexpr float top = static_cast<float>(std::numeric_limits<T>::max());
    return static_cast<T>(std::lround(std::clamp(value, 0.0F, 1.0F) * top));
  }
}

// Here the index counts whole pixels, unlike in load. Grey is repeated into all three colours, and
// a layout without alpha reads as fully opaque.
template <class T, std::size_t N>
void load_pixel(const std::uint8_t* base, std::size_t index, float* rgba) {
  T s[N];
  std::memcpy(s, base + index * N * sizeof(T), sizeof s);
  if constexpr (N <= 2) {
    rgba[0] = rgba[1] = rgba[2] = unit(s[0]);
  } else {
    rgba[0] = unit(s[0]);
    rgba[1] = unit(s[1]);
    rgba[2] = unit(s[2]);
  }
  rgba[3] = (N == 2 || N == 4) ? unit(s[N - 1]) : 1.0F;
}

// Grey targets take the Rec. 709 luma weights, which add up to 1, so a grey pixel keeps its level;
// pure red in 8 bits becomes 54. Alpha is dropped when the layout has none, without blending the
// colour against a background.
template <class T, std::size_t N>
void store_pixel(std::uint8_t* base, std::size_t index, const float* rgba) {
  T s[N];
  if constexpr (N <= 2) {
    s[0] = from_unit<T>(0.2126F * rgba[0] + 0.7152F * rgba[1] + 0.0722F * rgba[2]);
  } else {
    s[0] = from_unit<T>(rgba[0]);
    s[1] = from_unit<T>(rgba[1]);
    s[2] = from_unit<T>(rgba[2]);
  }
  if constexpr (N == 2 || N == 4) s[N - 1] = from_unit<T>(rgba[3]);
  std::memcpy(base + index * N * sizeof(T), s, sizeof s);
}

// The layout is resolved once per image, and the returned function is then called for each pixel.
// A new layout needs a case here and in storer_of, or it falls through to the 8-bit RGBA default.
LoadPixel loader_of(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::Gray8: return load_pixel<std::uint8_t, 1>;
    case PixelLayout::GrayAlpha8: return load_pixel<std::uint8_t, 2>;
    case PixelLayout::Rgb8: return load_pixel<std::uint8_t, 3>;
    case PixelLayout::Rgba8: return load_pixel<std::uint8_t, 4>;
    case PixelLayout::Gray16: return load_pixel<std::uint16_t, 1>;
    case PixelLayout::GrayAlpha16: return load_pixel<std::uint16_t, 2>;
    case PixelLayout::Rgb16: return load_pixel<std::uint16_t, 3>;
    case PixelLayout::Rgba16: return load_pixel<std::uint16_t, 4>;
    case PixelLayout::Rgb32F: return load_pixel<float, 3>;
    case PixelLayout::Rgba32F: return load_pixel<float, 4>;
  }
  return load_pixel<std::uint8_t, 4>;
}

StorePixel storer_of(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::Gray8: return store_pixel<std::uint8_t, 1>;
    case PixelLayout::GrayAlpha8: return store_pixel<std::uint8_t, 2>;
    case PixelLayout::Rgb8: return store_pixel<std::uint8_t, 3>;
    case PixelLayout::Rgba8: return store_pixel<std::uint8_t, 4>;
    case PixelLayout::Gray16: return store_pixel<std::uint16_t, 1>;
    case PixelLayout::GrayAlpha16: return store_pixel<std::uint16_t, 2>;
    case PixelLayout::Rgb16: return store_pixel<std::uint16_t, 3>;
    case PixelLayout::Rgba16: return store_pixel<std::uint16_t, 4>;
    case PixelLayout::Rgb32F: return store_pixel<float, 3>;
    case PixelLayout::Rgba32F: return store_pixel<float, 4>;
  }
  return store_pixel<std::uint8_t, 4>;
}

}  // namespace

// An unchanged size returns a full copy, orientation included. All size checks come before the
// large allocations, and the limit applies to each buffer by itself.
std::expected<Image, std::string> resize_lanczos3(const Image& image, std::uint32_t width, std::uint32_t height) {
  if (image.width == 0 || image.height == 0) return std::unexpected(std::string("The image has a width or height of 0"));
  if (width == image.width && height == image.height) return image;
  if (width == 0 || height == 0) return std::unexpected(std::string("The image has a width or height of 0"));
  const std::size_t channels = channels_of(image.layout);
  const auto across_first = float_buffer_bytes(width, image.height, channels);
  const auto down_first = float_buffer_bytes(image.width, height, channels);
  if (!across_first && !down_first) return std::unexpected(std::string(kMemoryLimitText));
  // The order with the smaller buffer wins, and a tie goes to horizontal first. Going from 4000 ×
  // 3000 to 1000 × 1500, across first holds 1000 × 3000 pixels and down first 4000 × 1500, so
  // across is chosen. If only one order fits the limit, that one is used, so the optional read
  // below is always set.
  const bool horizontal_first = across_first && (!down_first || *across_first <= *down_first);
  // The weight tables: a destination index's taps each, as floats.
  const std::uint64_t table_bytes =
      (std::uint64_t{width} * taps_per_output(image.width, width) + std::uint64_t{height} * taps_per_output(image.height, height)) *
      sizeof(float);
  if (table_bytes > kImageMemoryLimit) return std::unexpected(std::string(kMemoryLimitText));
  auto out = blank_image(width, height, image.layout);
  if (!out) return out;
  std::vector<float> between(static_cast<std::size_t>(horizontal_first ? *across_first : *down_first) / sizeof(float));
  const Taps across = make_taps(image.width, width);
  const Taps down = make_taps(image.height, height);
  // Only the sample width selects the type: one and two bytes are integers, anything else is
  // treated as float.
  switch (bytes_per_sample(image.layout)) {
    case 1: resample<std::uint8_t>(image, *out, channels, horizontal_first, between, across, down); break;
    case 2: resample<std::uint16_t>(image, *out, channels, horizontal_first, between, across, down); break;
    default: resample<float>(image, *out, channels, horizontal_first, between, across, down); break;
  }
  return out;
}

// Each pixel passes through normalised RGBA floats, so one loader and one storer per layout cover
// every pair of layouts.
std::expected<Image, std::string> convert_layout(const Image& image, PixelLayout layout) {
  if (image.layout == layout) return image;
  auto out = blank_image(image.width, image.height, layout);
  if (!out) return out;
  const LoadPixel load_one = loader_of(image.layout);
  const StorePixel store_one = storer_of(layout);
  const std::size_t count = std::size_t{image.width} * image.height;
  // Pixels are independent, so ranges may start in the middle of a row. The grain of 65536 pixels
  // keeps scheduling cost small beside the work.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 1 << 16), [&](const auto& range) {
    float rgba[4];
    for (std::size_t index = range.begin(); index != range.end(); ++index) {
      load_one(image.pixels.data(), index, rgba);
      store_one(out->pixels.data(), index, rgba);
    }
  });
  return out;
}

// Orientation follows the Exif numbering, 1 to 8. For 1, and for values outside that range, the
// pixels are copied unturned and marked 1.
std::expected<Image, std::string> upright(const Image& image) {
  const unsigned orientation = image.orientation;
  if (orientation <= 1 || orientation > 8) {
    Image same = image;
    same.orientation = 1;
    return same;
  }
  // Orientations 5 to 8 exchange the axes, so the result is as wide as the stored image is high.
  const bool swapped = orientation >= 5;
  auto out = blank_image(swapped ? image.height : image.width, swapped ? image.width : image.height, image.layout);
  if (!out) return out;
  const std::size_t pixel = channels_of(image.layout) * bytes_per_sample(image.layout);
  const std::size_t w = image.width, h = image.height, out_width = out->width;
  // For each pixel (x, y) of the upright image, the stored pixel it shows.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, out->height), [&](const tbb::blocked_range<std::size_t>& rows) {
    for (std::size_t y = rows.begin(); y < rows.end(); ++y) {
      for (std::size_t x = 0; x < out_width; ++x) {
        // The mapping runs from result to source, so each output pixel is written exactly once.
        // With orientation 6 and a stored image of 4 × 3, the result is 3 × 4 and its top left
        // pixel comes from sx = 0, sy = 3 - 1 - 0 = 2, the stored bottom left.
        std::size_t sx = x, sy = y;
        switch (orientation) {
          case 2: sx = w - 1 - x; break;                       // mirrored left to right
          case 3: sx = w - 1 - x, sy = h - 1 - y; break;       // turned half round
          case 4: sy = h - 1 - y; break;                       // mirrored top to bottom
          case 5: sx = y, sy = x; break;                       // mirrored across the main diagonal
          case 6: sx = y, sy = h - 1 - x; break;               // stored a quarter turn anticlockwise
          case 7: sx = w - 1 - y, sy = h - 1 - x; break;       // mirrored across the other diagonal
          default: sx = w - 1 - y, sy = x; break;              // 8: stored a quarter turn clockwise
        }
        // Whole pixels are copied as bytes, so turning loses no precision in any layout.
        std::memcpy(out->pixels.data() + (y * out_width + x) * pixel, image.pixels.data() + (sy * w + sx) * pixel,
                    pixel);
      }
    }
  });
  return out;
}

}  // namespace corvane::media
