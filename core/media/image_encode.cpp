// The target encoders, each building the whole file in memory (PNG's is in image_png.cpp), and
// the conversions each target asks for.
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <gif_lib.h>
#include <jpeglib.h>
#include <libimagequant.h>
#include <tiffio.h>
#include <webp/encode.h>

#include "core/files/files.h"
#include "core/media/image.h"
#include "core/media/image_internal.h"
#include "core/media/image_targets.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

#define QOI_IMPLEMENTATION
#define QOI_NO_STDIO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <qoi.h>
#pragma GCC diagnostic pop

namespace corvane::media {

namespace {

// Turns one Image into a complete file held in a std::string, or into an error text. encode_target
// is the way in: it picks the encoder for the target and, where that encoder reads one fixed
// layout, converts the pixels through as_layout first. The encoders do not check the layout they
// are given, so a call that skips that conversion would misread the buffer. Each C library's
// failures are turned into texts at its own boundary: a long jump for JPEG, a recording sink for
// TIFF, error codes for GIF and WebP.
std::expected<Image, std::string> as_layout(const Image& image, PixelLayout layout) { return convert_layout(image, layout); }

// The write callback for stb_image_write, which delivers a file in many small pieces. The context
// is the output string, so the pieces must be appended in the order they arrive.
void append_to_string(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

// ---- JPEG (libjpeg-turbo), 8-bit RGB.

struct JpegErrors {
  // Must stay the first member: jpeg_fail receives only a pointer to this manager and casts it to
  // the enclosing JpegErrors to reach the jump buffer and the message.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default error_exit, which ends the process. libjpeg requires this handler not
// to return, so it leaves by jumping back into jpeg_of.
void jpeg_fail(j_common_ptr info) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  (*info->err->format_message)(info, errors->message);
  std::longjmp(errors->jump, 1);
}

// Expects tightly packed 8-bit RGB, three bytes per pixel with no row padding. The jump from
// jpeg_fail skips C++ destructors, so no object that owns memory may be alive while libjpeg runs;
// the output string is therefore built only after the last libjpeg call.
Encoded jpeg_of(const Image& rgb, int quality) {
  // Zeroed so that jpeg_destroy_compress in the error branch finds null pointers even when
  // jpeg_create_compress is the call that failed.
  jpeg_compress_struct info{};
  JpegErrors errors{};
  unsigned char* buffer = nullptr;
  unsigned long length = 0;
  // The error manager is installed before jpeg_create_compress, because creating the object can
  // already report an error. jpeg_std_error fills in every handler, so the override of error_exit
  // has to follow it.
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jpeg_fail;
  // Returns 0 on the direct call and 1 when jpeg_fail jumps here. It must come before the first
  // libjpeg call that can fail, and the jump is valid only while this function is still running.
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return std::unexpected(std::string(errors.message));
  }
  jpeg_create_compress(&info);
  // libjpeg allocates the output with malloc and stores its address and length through these two
  // pointers. The caller owns it and must release it with free.
  jpeg_mem_dest(&info, &buffer, &length);
  info.image_width = rgb.width;
  info.image_height = rgb.height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so that field is set first. They also reset the
  // quantisation tables, so jpeg_set_quality has to come afterwards.
  jpeg_set_defaults(&info);
  // TRUE limits the quantisation entries to 255, which keeps the file baseline JPEG even at very
  // low qualities.
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  const std::size_t stride = std::size_t{rgb.width} * 3;
  // jpeg_write_scanlines advances next_scanline itself, which both selects the row and ends the
  // loop. The const_cast only satisfies the C signature; the rows are read, not changed.
  while (info.next_scanline < info.image_height) {
    auto* row = const_cast<JSAMPLE*>(rgb.pixels.data() + stride * info.next_scanline);
    jpeg_write_scanlines(&info, &row, 1);
  }
  // Flushes the last data and settles buffer and length, so neither may be read before this call.
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string out(reinterpret_cast<const char*>(buffer), length);
  std::free(buffer);
  return out;
}

// ---- BMP and TGA (stb_image_write): 8-bit grey, RGB or RGBA.

PixelLayout eight_bit_of(PixelLayout layout, bool grey_alone) {
  // Chosen by channel count alone, so deeper samples come down to 8 bits: Gray16 gives Gray8, or
  // Rgb8 when grey_alone is false, and Rgb32F gives Rgb8. GrayAlpha16 has two channels and takes
  // the default.
  switch (channels_of(layout)) {
    case 1: return grey_alone ? PixelLayout::Gray8 : PixelLayout::Rgb8;
    case 3: return PixelLayout::Rgb8;
    default: return PixelLayout::Rgba8;  // grey with alpha has no form of its own here
  }
}

Encoded stb_of(const Image& image, bool tga) {
  // TGA stores each side in 16 bits, so a larger value would be cut off in the header.
  if (tga && (image.width > 65535 || image.height > 65535)) {
    return std::unexpected(std::string("TGA holds at most 65535 x 65535 pixels"));
  }
  // The stb writers take int sides; this check makes the casts below exact.
  if (image.width > static_cast<std::uint32_t>(INT32_MAX) || image.height > static_cast<std::uint32_t>(INT32_MAX)) {
    return std::unexpected(std::string("image dimensions too large"));
  }
  auto eight = as_layout(image, eight_bit_of(image.layout, true));
  if (!eight) return std::unexpected(eight.error());
  std::string out;
  const int w = static_cast<int>(eight->width), h = static_cast<int>(eight->height);
  // Taken from the converted image, not the source: a two-channel source has become RGBA by now,
  // and stb must be told 4.
  const int comp = static_cast<int>(channels_of(eight->layout));
  const int ok = tga ? stbi_write_tga_to_func(append_to_string, &out, w, h, comp, eight->pixels.data())
                     : stbi_write_bmp_to_func(append_to_string, &out, w, h, comp, eight->pixels.data());
  if (!ok) return std::unexpected(std::string("write failed"));
  return out;
}

// ---- TIFF (libtiff, uncompressed): every layout as it is.

struct TiffSink {
  // A growing file in memory with one read and write position, which libtiff uses through the
  // callbacks below. It also keeps the first error text, so that tiff_of can return it.
  std::string data;
  std::uint64_t at = 0;
  std::string error;
};

tmsize_t sink_read(thandle_t handle, void* out, tmsize_t size) {
  auto* sink = static_cast<TiffSink*>(handle);
  // At or past the end the answer is 0 bytes, and near the end a short count. The test also keeps
  // the subtraction below from wrapping when a seek went beyond the data.
  if (size <= 0 || sink->at >= sink->data.size()) return 0;
  const std::uint64_t count = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), sink->data.size() - sink->at);
  std::memcpy(out, sink->data.data() + sink->at, count);
  sink->at += count;
  return static_cast<tmsize_t>(count);
}
tmsize_t sink_write(thandle_t handle, void* in, tmsize_t size) {
  auto* sink = static_cast<TiffSink*>(handle);
  if (size < 0) return -1;
  const auto count = static_cast<std::uint64_t>(size);
  // Grows only when the write passes the end, since libtiff also goes back to patch offsets it has
  // already written. With 108 bytes held, 4 bytes written at position 4 leave the size at 108.
  // After a seek beyond the end, resize fills the gap with zeros.
  if (sink->at + count > sink->data.size()) sink->data.resize(sink->at + count);
  std::memcpy(sink->data.data() + sink->at, in, count);
  sink->at += count;
  return size;
}
toff_t sink_seek(thandle_t handle, toff_t offset, int whence) {
  auto* sink = static_cast<TiffSink*>(handle);
  // Any whence other than SEEK_CUR and SEEK_END counts from the start. Seeking moves only the
  // position; the data grows at the next write.
  const std::uint64_t base = whence == SEEK_CUR ? sink->at : whence == SEEK_END ? sink->data.size() : 0;
  sink->at = base + offset;
  return sink->at;
}
// Nothing to release: the sink is a local of tiff_of and outlives the TIFF handle.
int sink_close(thandle_t) { return 0; }
toff_t sink_size(thandle_t handle) { return static_cast<TiffSink*>(handle)->data.size(); }
// Returning 0 says that mapping is not available, so libtiff uses the read callback instead.
int sink_no_map(thandle_t, void**, toff_t*) { return 0; }
void sink_no_unmap(thandle_t, void*, toff_t) {}
int sink_error(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* sink = static_cast<TiffSink*>(user);
  // Keeps the first message and ignores later ones. Text beyond 511 characters is cut by
  // vsnprintf.
  if (sink->error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    sink->error = module ? std::string(module) + ": " + text : std::string(text);
  }
  // 1 tells libtiff that the message is handled, so its global handler, which prints to stderr, is
  // not called as well.
  return 1;
}
// Drops warnings; 1 again keeps them from the global handler.
int sink_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

Encoded tiff_of(const Image& image) {
  TiffSink sink;
  std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
  if (!options) return std::unexpected(std::string("out of memory"));
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), sink_error, &sink);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), sink_warning, &sink);
  // In the mode, w creates a new file and m turns memory mapping off.
  TIFF* tif = TIFFClientOpenExt("image", "wm", &sink, sink_read, sink_write, sink_seek, sink_close, sink_size,
                                sink_no_map, sink_no_unmap, options.get());
  // Prefers libtiff's own message and uses the fallback only when none was recorded. It reads the
  // sink, not the handle, so it can be called after TIFFClose.
  const auto failure = [&](const char* fallback) {
    return std::unexpected(sink.error.empty() ? std::string(fallback) : sink.error);
  };
  if (!tif) return failure("cannot start a TIFF file");
  const auto channels = static_cast<std::uint16_t>(channels_of(image.layout));
  const auto bits = static_cast<std::uint16_t>(bytes_per_sample(image.layout) * 8);
  const bool alpha = channels == 2 || channels == 4;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, channels);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
  // Readers take samples as unsigned integers unless told otherwise, so 32-bit float layouts have
  // to be marked here.
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, bits == 32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, channels <= 2 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  // The photometric value accounts for one or three samples; the extra one must be declared, here
  // as alpha that is not multiplied into the colours. Two channels mean grey with alpha, four RGB
  // with alpha.
  if (alpha) {
    const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  // TIFFDefaultStripSize works from the size of a row, so width, samples, bits and planar layout
  // must be set before it.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  // Bytes per row for whichever layout came in, as the rows are tightly packed. The height must
  // not be zero.
  const std::size_t stride = image.pixels.size() / image.height;
  for (std::uint32_t row = 0; row < image.height; ++row) {
    if (TIFFWriteScanline(tif, const_cast<std::uint8_t*>(image.pixels.data() + stride * row), row, 0) < 0) {
      TIFFClose(tif);
      return failure("TIFF write error");
    }
  }
  if (!TIFFWriteDirectory(tif)) {
    TIFFClose(tif);
    return failure("TIFF write error");
  }
  TIFFClose(tif);
  // TIFFClose returns nothing, so an error during its final writes shows only in the sink.
  if (!sink.error.empty()) return std::unexpected(sink.error);
  return std::move(sink.data);
}

// ---- GIF (libimagequant at speed 1, giflib): one frame at 0,0, delay 0, no loop extension.

std::string liq_text(liq_error error) {
  switch (error) {
    case LIQ_QUALITY_TOO_LOW: return "quantisation quality too low";
    case LIQ_VALUE_OUT_OF_RANGE: return "value out of range";
    case LIQ_OUT_OF_MEMORY: return "out of memory";
    case LIQ_ABORTED: return "aborted";
    case LIQ_BITMAP_NOT_AVAILABLE: return "bitmap not available";
    case LIQ_BUFFER_TOO_SMALL: return "buffer too small";
    case LIQ_INVALID_POINTER: return "invalid pointer";
    case LIQ_UNSUPPORTED: return "unsupported";
    default: return "colour quantisation failed";
  }
}

int gif_write(GifFileType* gif, const GifByteType* data, int length) {
  // UserData is the first argument given to EGifOpen, here the output string. Returning the full
  // length tells giflib that the write succeeded.
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
  return length;
}

Encoded gif_of(const Image& rgba) {
  if (rgba.width > 65535 || rgba.height > 65535) return std::unexpected(std::string("GIF holds at most 65535 x 65535 pixels"));
  // GIF transparency is one palette entry: each pixel is clear or opaque.
  std::vector<std::uint8_t> pixels(rgba.pixels);
  bool any_clear = false;
  for (std::size_t at = 0; at < pixels.size(); at += 4) {
    // Alpha 127 becomes clear and 128 opaque. Clear pixels are also zeroed, so that hidden colours
    // do not take up palette entries.
    if (pixels[at + 3] < 128) {
      std::memset(&pixels[at], 0, 4);
      any_clear = true;
    } else {
      pixels[at + 3] = 255;
    }
  }
  const int w = static_cast<int>(rgba.width), h = static_cast<int>(rgba.height);
  struct LiqFree {
    void operator()(liq_attr* p) const { liq_attr_destroy(p); }
    void operator()(liq_image* p) const { liq_image_destroy(p); }
    void operator()(liq_result* p) const { liq_result_destroy(p); }
  };
  // The owners are destroyed in reverse order: result, then image, then attributes. libimagequant
  // keeps a pointer to the pixels instead of copying them, so the vector is declared first and
  // must not change while input lives.
  std::unique_ptr<liq_attr, LiqFree> attr(liq_attr_create());
  if (!attr) return std::unexpected(std::string("out of memory"));
  liq_set_speed(attr.get(), 1);
  std::unique_ptr<liq_image, LiqFree> input(liq_image_create_rgba(attr.get(), pixels.data(), w, h, 0));
  if (!input) return std::unexpected(std::string("the image cannot be quantised (dimensions)"));
  liq_result* raw_result = nullptr;
  if (auto error = liq_image_quantize(input.get(), attr.get(), &raw_result); error != LIQ_OK) {
    return std::unexpected(liq_text(error));
  }
  std::unique_ptr<liq_result, LiqFree> result(raw_result);
  // One byte per pixel, a palette index, in rows of exactly the image width.
  std::vector<std::uint8_t> indices(std::size_t{rgba.width} * rgba.height);
  if (auto error = liq_write_remapped_image(result.get(), input.get(), indices.data(), indices.size()); error != LIQ_OK) {
    return std::unexpected(liq_text(error));
  }
  // Read after the remapping, which can still adjust the palette. It belongs to result and must
  // not be freed here.
  const liq_palette* palette = liq_get_palette(result.get());
  int transparent = NO_TRANSPARENT_COLOR;
  // A GIF colour table holds a power of two entries, at least 2. A palette of 5 colours gives 8,
  // and the three spare entries stay black.
  int size = 2;
  while (size < static_cast<int>(palette->count)) size *= 2;
  std::vector<GifColorType> colours(static_cast<std::size_t>(size), GifColorType{0, 0, 0});
  for (unsigned index = 0; index < palette->count; ++index) {
    colours[index] = GifColorType{palette->entries[index].r, palette->entries[index].g, palette->entries[index].b};
    // Takes the first clear entry, and only if the image has a clear pixel, so an opaque image
    // keeps NO_TRANSPARENT_COLOR.
    if (any_clear && transparent == NO_TRANSPARENT_COLOR && palette->entries[index].a < 128) {
      transparent = static_cast<int>(index);
    }
  }
  std::unique_ptr<ColorMapObject, decltype(&GifFreeMapObject)> map(GifMakeMapObject(size, colours.data()),
                                                                   GifFreeMapObject);
  if (!map) return std::unexpected(std::string("out of memory"));
  std::string out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, gif_write, &error);
  if (!gif) return std::unexpected(std::string(GifErrorString(error)));
  const auto fail = [&]() {
    // The code is saved first because EGifCloseFile frees gif.
    const int code = gif->Error;
    int ignored = 0;
    EGifCloseFile(gif, &ignored);
    const char* text = GifErrorString(code);
    return std::unexpected(std::string(text ? text : "GIF write error"));
  };
  // Selects GIF89a, which the graphics control extension needs. The version goes out with the
  // screen descriptor, so it has to be set before that.
  EGifSetGifVersion(gif, true);
  if (EGifPutScreenDesc(gif, w, h, 8, 0, map.get()) == GIF_ERROR) return fail();
  GraphicsControlBlock control{};
  control.DisposalMode = DISPOSAL_UNSPECIFIED;
  control.UserInputFlag = false;
  control.DelayTime = 0;
  control.TransparentColor = transparent;
  GifByteType extension[4];
  const auto extension_size = EGifGCBToExtension(&control, extension);
  // The extension applies to the image that follows it, so it must be written before the image
  // descriptor.
  if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(extension_size), extension) == GIF_ERROR) return fail();
  // The null map makes the frame use the global palette from the screen descriptor.
  if (EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr) == GIF_ERROR) return fail();
  for (int row = 0; row < h; ++row) {
    if (EGifPutLine(gif, indices.data() + static_cast<std::size_t>(row) * rgba.width, w) == GIF_ERROR) return fail();
  }
  // Writes the end of the file, so the output is complete only after this succeeds.
  if (EGifCloseFile(gif, &error) == GIF_ERROR) {
    const char* text = GifErrorString(error);
    return std::unexpected(std::string(text ? text : "GIF write error"));
  }
  return out;
}

// ---- QOI

Encoded qoi_of(const Image& rgba) {
  qoi_desc desc{rgba.width, rgba.height, 4, QOI_SRGB};
  int length = 0;
  // qoi_encode allocates with malloc, hence free as the deleter. It returns null when it refuses
  // the dimensions or runs out of memory.
  std::unique_ptr<void, decltype(&std::free)> data(qoi_encode(rgba.pixels.data(), &desc, &length), std::free);
  if (!data) return std::unexpected(std::string("the image is too large for QOI"));
  return std::string(static_cast<const char*>(data.get()), static_cast<std::size_t>(length));
}

// ---- WebP: lossy below quality 100, lossless (every pixel kept exactly) at 100.

std::string webp_error_text(WebPEncodingError error) {
  switch (error) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY: return "out of memory";
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "out of memory for the bitstream";
    case VP8_ENC_ERROR_NULL_PARAMETER: return "null parameter";
    case VP8_ENC_ERROR_INVALID_CONFIGURATION: return "invalid configuration";
    case VP8_ENC_ERROR_BAD_DIMENSION: return "bad dimensions (at most 16383 x 16383 pixels)";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW: return "partition 0 overflow";
    case VP8_ENC_ERROR_PARTITION_OVERFLOW: return "partition overflow";
    case VP8_ENC_ERROR_BAD_WRITE: return "write error";
    case VP8_ENC_ERROR_FILE_TOO_BIG: return "file too big";
    case VP8_ENC_ERROR_USER_ABORT: return "aborted";
    default: return "encoding failed";
  }
}

// `pixels` is 8-bit RGB or RGBA: RGB is handed over as it is (the encoder reads it as opaque),
// which spares a copy of the whole image with alpha added.
Encoded webp_of(const Image& pixels, int quality) {
  WebPConfig config;
  // Any quality from 100 up to the 255 a byte can hold is lossless.
  const bool lossless = quality >= 100;
  if (lossless) {
    // The settings of libwebp's own lossless shortcut (WebPEncodeLosslessRGBA), with its error,
    // and exact: the colour under a fully transparent pixel is kept too, so that what is
    // called unchanged is unchanged.
    if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, 70.0F)) return std::unexpected(std::string("libwebp version mismatch"));
    config.lossless = 1;
    config.exact = 1;
  } else {
    // A quality below 100 asks for a smaller file: lossy coding at that quality (a lossless
    // file of rounded colours is often larger than the source).
    if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, static_cast<float>(quality))) {
      return std::unexpected(std::string("libwebp version mismatch"));
    }
    // A second thread for the analysis and the loop filter; the file is the same.
    config.thread_level = 1;
  }
  WebPPicture picture;
  if (!WebPPictureInit(&picture)) return std::unexpected(std::string("libwebp version mismatch"));
  // Must be set before the import, which converts to ARGB or YUV according to it. YUV halves the
  // colour resolution, so lossless needs ARGB.
  picture.use_argb = lossless ? 1 : 0;
  // Returning without done() leaks nothing, as neither picture nor writer has allocated yet. The
  // limit also keeps the stride small: 16383 x 4 is 65532.
  if (pixels.width > WEBP_MAX_DIMENSION || pixels.height > WEBP_MAX_DIMENSION) {
    return std::unexpected(webp_error_text(VP8_ENC_ERROR_BAD_DIMENSION));
  }
  picture.width = static_cast<int>(pixels.width);
  picture.height = static_cast<int>(pixels.height);
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  // Has to run on every way out once the import has been tried. The error text and the output are
  // copied before it, since it frees what they come from.
  const auto done = [&] {
    WebPPictureFree(&picture);
    WebPMemoryWriterClear(&writer);
  };
  const bool opaque = pixels.layout == PixelLayout::Rgb8;
  const int stride = static_cast<int>(pixels.width * (opaque ? 3 : 4));
  if (!(opaque ? WebPPictureImportRGB(&picture, pixels.pixels.data(), stride)
               : WebPPictureImportRGBA(&picture, pixels.pixels.data(), stride))) {
    const auto text = webp_error_text(picture.error_code);
    done();
    return std::unexpected(text);
  }
  if (!WebPEncode(&config, &picture)) {
    const auto text = webp_error_text(picture.error_code);
    done();
    return std::unexpected(text);
  }
  std::string out(reinterpret_cast<const char*>(writer.mem), writer.size);
  done();
  return out;
}

// ---- ICO: one 32-bit PNG entry.

Encoded ico_of(const Image& rgba) {
  // The entry is a complete PNG file behind a 6-byte header and one 16-byte directory entry. The
  // sides must be at most 256, which encode_target ensures through ico_fit.
  auto png = encode_png(rgba);
  if (!png) return png;
  // Zero filling also sets the fields not written below: the reserved ones and the palette size.
  std::string out(6 + 16, '\0');
  bytes::put_le16(out.data() + 2, 1);
  bytes::put_le16(out.data() + 4, 1);
  char* entry = out.data() + 6;
  // One byte cannot hold 256, so the format writes that side as 0; 255 is stored as it is.
  entry[0] = static_cast<char>(rgba.width >= 256 ? 0 : rgba.width);
  entry[1] = static_cast<char>(rgba.height >= 256 ? 0 : rgba.height);
  bytes::put_le16(entry + 4, 1);
  bytes::put_le16(entry + 6, 32);
  bytes::put_le32(entry + 8, static_cast<std::uint32_t>(png->size()));
  // The offset of the PNG from the start of the file: 6 + 16 = 22.
  bytes::put_le32(entry + 12, 22);
  out += *png;
  return out;
}

}  // namespace

void round_webp_colours(Image& rgba, int quality) {
  // The number of low bits cleared in each colour sample, one more for every 20 points of quality
  // lost. The buffer must be 8-bit RGBA: the loop steps by 4 bytes and leaves alpha alone.
  const int cleared = quality >= 100 ? 0 : quality >= 80 ? 1 : quality >= 60 ? 2 : quality >= 40 ? 3 : quality >= 20 ? 4 : 5;
  if (cleared == 0) return;
  const int half = 1 << (cleared - 1);
  const int keep = ~((1 << cleared) - 1);
  for (std::size_t at = 0; at < rgba.pixels.size(); at += 4) {
    for (std::size_t c = 0; c < 3; ++c) {
      // Adding half rounds to the nearest step instead of down. At quality 50 three bits go, so
      // half is 4 and the step 8: 99 becomes 103 and then 96, while 100 becomes 104. The cap stops
      // bright values from wrapping to dark ones, so 255 ends at 248.
      const int v = std::min(rgba.pixels[at + c] + half, 255);
      rgba.pixels[at + c] = static_cast<std::uint8_t>(v & keep);
    }
  }
}

std::pair<std::uint32_t, std::uint32_t> ico_fit(std::uint32_t width, std::uint32_t height) {
  if (width <= 256 && height <= 256) return {width, height};
  // The smaller factor fits both sides and keeps the proportions: 1000 x 500 gives 0.256 and so
  // 256 x 128. For 1000 x 1 the height rounds to 0 and is raised to 1.
  const double factor = std::min(256.0 / width, 256.0 / height);
  const auto side = [&](std::uint32_t v) {
    return static_cast<std::uint32_t>(std::max(1.0, std::round(static_cast<double>(v) * factor)));
  };
  return {side(width), side(height)};
}

Encoded encode_target(ImageTarget target, const Image& image, std::uint8_t quality) {
  // Converts, then encodes; the converted image lives until the encoder has returned. A failed
  // conversion is passed on and the encoder is not called.
  const auto in_layout = [&](PixelLayout layout, auto&& encode) -> Encoded {
    auto converted = as_layout(image, layout);
    if (!converted) return std::unexpected(converted.error());
    return encode(*converted);
  };
  // Only JPEG and WebP use quality. PNG, BMP, TGA and TIFF receive the image in its own layout,
  // and stb_of does its own conversion.
  switch (target) {
    case ImageTarget::Jpeg: return in_layout(PixelLayout::Rgb8, [&](const Image& rgb) { return jpeg_of(rgb, quality); });
    case ImageTarget::Png: return encode_png(image);
    case ImageTarget::Bmp: return stb_of(image, false);
    case ImageTarget::Tga: return stb_of(image, true);
    case ImageTarget::Tiff: return tiff_of(image);
    case ImageTarget::Gif: return in_layout(PixelLayout::Rgba8, [](const Image& rgba) { return gif_of(rgba); });
    case ImageTarget::Qoi: return in_layout(PixelLayout::Rgba8, [](const Image& rgba) { return qoi_of(rgba); });
    case ImageTarget::WebP: {
      if (image.layout == PixelLayout::Rgb8) return webp_of(image, quality);
      auto rgba = as_layout(image, PixelLayout::Rgba8);
      if (!rgba) return std::unexpected(rgba.error());
      return webp_of(*rgba, quality);
    }
    case ImageTarget::Ico: {
      // Scaling comes before the change to RGBA, so the resize works on the source layout.
      const auto [width, height] = ico_fit(image.width, image.height);
      auto fitted = resize_lanczos3(image, width, height);
      if (!fitted) return std::unexpected(fitted.error());
      auto rgba = as_layout(*fitted, PixelLayout::Rgba8);
      if (!rgba) return std::unexpected(rgba.error());
      return ico_of(*rgba);
    }
  }
  // Reached only by a value outside the enum's listed targets.
  return std::unexpected(std::string("unknown target"));
}

}  // namespace corvane::media
