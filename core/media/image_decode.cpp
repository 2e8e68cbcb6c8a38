// Decoders of the nine readable formats. Each reads the dimensions its header declares, holds
// the pixel buffer they need against kImageMemoryLimit and only then decodes, so a tiny file
// declaring a huge image fails without the allocation. Damaged or truncated data fails with the
// decoder's own words. Of the metadata only the orientation (EXIF, or TIFF's tag) is read.
//
// libjpeg reports fatal errors by longjmp: the functions that call it keep every object with a
// destructor declared before the setjmp, so the jump skips no destructor.
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <gif_lib.h>
#include <jpeglib.h>
#include <jerror.h>
#include <spng.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include "core/media/image.h"
#include "core/media/image_internal.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <stb_image.h>
#pragma GCC diagnostic pop


namespace corvane::media {

using DecodeResult = std::expected<Image, std::string>;

namespace {

// Views the same bytes as unsigned char, as the C decoders want them. Nothing is copied, so the
// caller's buffer has to outlive the decoder that reads it.
const unsigned char* bytes_of(std::string_view data) { return reinterpret_cast<const unsigned char*>(data.data()); }

// ---- PNG (libspng)

// libspng's words for a damaged file; after its first error every later call answers only
// "non-recoverable state", so the first one is the one shown.
std::string png_error_text(int r) {
  // Both codes mean that the input ran out, and a bad checksum means damage. These get plain
  // wording, while other codes keep libspng's own text.
  if (r == SPNG_IO_EOF || r == SPNG_EOF) return "unexpected end of file (the file is truncated)";
  if (r == SPNG_ECHUNK_CRC) return "invalid chunk checksum (the file is damaged)";
  return spng_strerror(r);
}

// Settles the pixel layout from the header and the tRNS chunk, allocates, decodes in one call,
// then reads the chunks after the pixels. The layout and the libspng output format are chosen as a
// pair and have to agree on channels and sample width.
DecodeResult decode_png(std::string_view data) {
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), spng_ctx_free);
  if (!ctx) return std::unexpected(std::string("out of memory"));
  // Ancillary chunks are skipped, never cached without bound.
  spng_set_chunk_limits(ctx.get(), 64U << 20, 64U << 20);
  // libspng reads from this memory during the later calls instead of taking a copy, so the data
  // must stay alive as long as the context.
  if (int r = spng_set_png_buffer(ctx.get(), data.data(), data.size()); r != 0) return std::unexpected(png_error_text(r));
  spng_ihdr ihdr{};
  if (int r = spng_get_ihdr(ctx.get(), &ihdr); r != 0) return std::unexpected(png_error_text(r));
  spng_trns trns{};
  const int trns_read = spng_get_trns(ctx.get(), &trns);
  // SPNG_ECHUNKAVAIL just says that the file has no tRNS chunk. Any other non-zero code is a real
  // failure and is reported at once, because the calls after it would give a less useful text.
  if (trns_read != 0 && trns_read != SPNG_ECHUNKAVAIL) return std::unexpected(png_error_text(trns_read));
  const bool has_trns = trns_read == 0;
  const bool wide = ihdr.bit_depth == 16;
  PixelLayout layout = PixelLayout::Rgba8;
  // This default hands samples out in the file's own channel count and depth. The alpha colour
  // types and the 16-bit types without tRNS rely on it, and the other cases replace it with a
  // format that expands the samples.
  int format = SPNG_FMT_PNG;  // host byte order for 16-bit samples
  int flags = 0;
  switch (ihdr.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
      // A tRNS chunk names one grey value as transparent. That needs an alpha channel the file
      // does not store, so the layout grows by one channel and SPNG_DECODE_TRNS makes libspng fill
      // it.
      if (has_trns) {
        layout = wide ? PixelLayout::GrayAlpha16 : PixelLayout::GrayAlpha8;
        format = wide ? SPNG_FMT_GA16 : SPNG_FMT_GA8;
        flags = SPNG_DECODE_TRNS;
      } else {
        layout = wide ? PixelLayout::Gray16 : PixelLayout::Gray8;
        // Grey of 1, 2 or 4 bits is not wide, so it takes the G8 path and is expanded to one byte
        // per pixel.
        format = wide ? SPNG_FMT_PNG : SPNG_FMT_G8;
      }
      break;
    case SPNG_COLOR_TYPE_TRUECOLOR:
      if (has_trns) {
        layout = wide ? PixelLayout::Rgba16 : PixelLayout::Rgba8;
        format = wide ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
        flags = SPNG_DECODE_TRNS;
      } else {
        layout = wide ? PixelLayout::Rgb16 : PixelLayout::Rgb8;
        format = wide ? SPNG_FMT_PNG : SPNG_FMT_RGB8;
      }
      break;
    case SPNG_COLOR_TYPE_INDEXED:
      // Palette indices are resolved to colours here, and PNG palettes have 8-bit entries, so the
      // result is 8-bit RGB. For an indexed image tRNS holds alpha values for palette entries,
      // which is why it adds the fourth channel.
      layout = has_trns ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
      format = has_trns ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
      flags = has_trns ? SPNG_DECODE_TRNS : 0;
      break;
    // The two colour types with their own alpha channel need neither a flag nor an expanding
    // format, since PNG forbids tRNS beside them.
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
      layout = wide ? PixelLayout::GrayAlpha16 : PixelLayout::GrayAlpha8;
      break;
    default:  // SPNG_COLOR_TYPE_TRUECOLOR_ALPHA
      layout = wide ? PixelLayout::Rgba16 : PixelLayout::Rgba8;
      break;
  }
  auto image = blank_image(ihdr.width, ihdr.height, layout);
  if (!image) return image;
  std::size_t size = 0;
  if (int r = spng_decoded_image_size(ctx.get(), format, &size); r != 0) return std::unexpected(png_error_text(r));
  // Checks that the format given to libspng matches the layout the buffer was sized for. A 10 × 10
  // Rgb16 image needs 10 * 10 * 3 * 2 = 600 bytes on both sides. A new case above with a
  // mismatched pair ends here instead of filling the buffer wrongly.
  if (size != image->pixels.size()) return std::unexpected(std::string("unexpected decoded size"));
  if (int r = spng_decode_image(ctx.get(), image->pixels.data(), size, format, flags); r != 0) {
    return std::unexpected(png_error_text(r));
  }
  // The pixels can be complete before the last image chunk's checksum has been read: reading
  // the rest of the file up to its end is what finds a damaged IDAT.
  if (int r = spng_decode_chunks(ctx.get()); r != 0) return std::unexpected(png_error_text(r));
  // Asked for after the remaining chunks have been read, so an eXIf chunk that follows the image
  // data is found as well. Without one the orientation stays as it was.
  if (spng_exif exif{}; spng_get_exif(ctx.get(), &exif) == 0 && exif.data != nullptr) {
    image->orientation = exif_orientation(std::string_view(exif.data, exif.length));
  }
  return image;
}

// WebP keeps EXIF in a chunk of its own ("EXIF", a TIFF header and its directories).
std::uint8_t webp_orientation(std::string_view data) {
  // Reads the orientation from the container alone, without decoding a pixel. Each way of not
  // finding a usable EXIF chunk ends in 1, upright, so a missing tag never makes the decoding
  // fail.
  const WebPData whole{bytes_of(data), data.size()};
  std::unique_ptr<WebPDemuxer, decltype(&WebPDemuxDelete)> demuxer(WebPDemux(&whole), WebPDemuxDelete);
  // The flags in the container's header tell whether an EXIF chunk is declared, which spares the
  // search in files without one.
  if (!demuxer || !(WebPDemuxGetI(demuxer.get(), WEBP_FF_FORMAT_FLAGS) & EXIF_FLAG)) return 1;
  WebPChunkIterator chunk;
  // Chunk numbers count from 1 in libwebp's demuxer, and 0 would ask for the last one.
  if (!WebPDemuxGetChunk(demuxer.get(), "EXIF", 1, &chunk)) return 1;
  std::string_view block(reinterpret_cast<const char*>(chunk.chunk.bytes), chunk.chunk.size);
  // Some writers keep JPEG's "Exif\0\0" prefix here too.
  if (block.starts_with(std::string_view("Exif\0\0", 6))) block.remove_prefix(6);
  // Evaluated before the iterator is released, because the block is a view of the memory the
  // iterator points to.
  const std::uint8_t orientation = exif_orientation(block);
  WebPDemuxReleaseChunkIterator(&chunk);
  return orientation;
}

// ---- JPEG (libjpeg-turbo)

struct JpegErrors {
  // Must stay the first member: libjpeg hands back a pointer to this manager, and the two
  // callbacks cast it to the whole structure to reach the jump buffer and the message.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool truncated;
};

// libjpeg's error_exit hook, which must not return to its caller. It writes the message first and
// then jumps back to the setjmp in decode_jpeg, which destroys the decompressor and returns that
// message.
void jpeg_fail(j_common_ptr info) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  const int code = info->err->msg_code;
  // Both codes mean that the decoder wanted more memory than it may have, so the user sees the
  // same words as for a pixel buffer over the limit.
  if (code == JERR_NO_BACKING_STORE || code == JERR_OUT_OF_MEMORY) {
    std::snprintf(errors->message, sizeof errors->message, "%s", kMemoryLimitText.data());
  } else {
    (*info->err->format_message)(info, errors->message);
  }
  std::longjmp(errors->jump, 1);
}

// Replaces libjpeg's printing of warnings and traces. Warnings have a negative level. Of these
// only the premature end of the file is recorded, and the others let the decoding go on.
void jpeg_note(j_common_ptr info, int level) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  // A file that ends early is decoded by libjpeg as grey filler; it is damaged data here.
  if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF && !errors->truncated) {
    // Set before the text is written and tested above, so a repeated warning does not format the
    // message again. decode_jpeg looks at this flag once the rows have been read.
    errors->truncated = true;
    (*info->err->format_message)(info, errors->message);
  }
}

// Reads the header, checks the size, then decodes row by row. Grey files stay grey, CMYK and YCCK
// files go through a second buffer and are turned into RGB by hand, and the rest is converted to
// RGB by libjpeg.
DecodeResult decode_jpeg(std::string_view data) {
  jpeg_decompress_struct info{};
  JpegErrors errors{};
  std::expected<Image, std::string> image = std::unexpected(std::string());
  std::vector<std::uint8_t> cmyk;
  // jpeg_std_error fills in the whole manager, so the two hooks are set after it. Set earlier,
  // they would be overwritten by the defaults, and the default error_exit ends the process.
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jpeg_fail;
  errors.manager.emit_message = jpeg_note;
  // Has to stand before the first libjpeg call that can fail. The zeroed decompressor above makes
  // the destroy call here harmless even when creating it was what failed.
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&info);
    return std::unexpected(std::string(errors.message));
  }
  jpeg_create_decompress(&info);
  // A progressive file keeps every coefficient until its last scan: that store is held to the
  // pixel limit too (beyond it libjpeg stops, having no backing store).
  info.mem->max_memory_to_use = static_cast<long>(kImageMemoryLimit);
  jpeg_mem_src(&info, bytes_of(data), static_cast<unsigned long>(data.size()));
  // Markers are kept only if this is asked for before the header is read. The length 0xFFFF is the
  // largest a marker segment can state, so an EXIF block is kept whole.
  jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);  // APP1: where EXIF keeps the orientation
  jpeg_read_header(&info, TRUE);
  std::uint8_t orientation = 1;
  for (jpeg_saved_marker_ptr marker = info.marker_list; marker != nullptr; marker = marker->next) {
    const std::string_view block(reinterpret_cast<const char*>(marker->data), marker->data_length);
    constexpr std::string_view kExif("Exif\0\0", 6);
    // APP1 also carries other data such as XMP, so the prefix is checked as well as the marker
    // number. The first EXIF block wins.
    if (marker->marker == JPEG_APP0 + 1 && block.starts_with(kExif)) {
      orientation = exif_orientation(block.substr(kExif.size()));
      break;
    }
  }
  const bool gray = info.jpeg_color_space == JCS_GRAYSCALE;
  const bool four = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  // libjpeg can turn YCCK into CMYK but neither of them into RGB, so four-channel files are
  // requested as CMYK and converted at the end of this function.
  info.out_color_space = gray ? JCS_GRAYSCALE : four ? JCS_CMYK : JCS_RGB;
  const PixelLayout layout = gray ? PixelLayout::Gray8 : PixelLayout::Rgb8;
  const std::uint32_t width = info.image_width, height = info.image_height;
  // A four-channel file needs a CMYK buffer beside the RGB one, so its size is also tested with
  // four bytes per pixel. At 12000 × 12000 the RGB buffer takes 432,000,000 bytes and fits under
  // 536,870,912, but the CMYK one takes 576,000,000 and the file is refused.
  if (width == 0 || height == 0 || !pixel_buffer_bytes(width, height, layout) ||
      (four && !pixel_buffer_bytes(width, height, PixelLayout::Rgba8))) {
    jpeg_destroy_decompress(&info);
    // Asked with the layout that failed the test, so that blank_image produces the fitting error.
    // With Rgb8 a CMYK file refused for its four channels could pass here.
    return blank_image(width, height, four ? PixelLayout::Rgba8 : layout);  // refused without allocating
  }
  // Started before the pixels are allocated: a progressive file's coefficient store is
  // refused here when it is over the limit.
  jpeg_start_decompress(&info);
  image = blank_image(width, height, layout);
  if (!image) {
    jpeg_destroy_decompress(&info);
    return image;
  }
  if (four) cmyk.resize(std::size_t{width} * height * 4);
  const std::size_t stride = std::size_t{info.output_width} * static_cast<std::size_t>(info.output_components);
  // Four-channel rows go to the temporary buffer and other rows straight into the image. The
  // stride comes from libjpeg's own component count, so the same loop serves 1, 3 and 4 channels.
  std::uint8_t* base = four ? cmyk.data() : image->pixels.data();
  while (info.output_scanline < info.output_height) {
    // jpeg_read_scanlines advances output_scanline itself, which both moves this pointer and ends
    // the loop.
    JSAMPROW row = base + stride * info.output_scanline;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  // Copied out before the decompressor is destroyed, since the conversion below still needs it.
  const bool inverted = info.saw_Adobe_marker;
  jpeg_destroy_decompress(&info);
  // By now all rows have been delivered, but those past the end of the file are filler, so the
  // image is dropped in favour of the recorded warning.
  if (errors.truncated) return std::unexpected(std::string(errors.message));
  image->orientation = orientation;
  if (four) {
    // Adobe writes CMYK inverted (0 is full ink); plain CMYK is converted the same way after
    // inverting it.
    std::uint8_t* out = image->pixels.data();
    for (std::size_t at = 0; at < cmyk.size(); at += 4) {
      // From here on 255 means no ink in each of the four values. Colour times black, divided by
      // 255, gives the RGB sample, and the added 127 rounds it: c = 200 and k = 128 give (25600 +
      // 127) / 255 = 100.
      int k = cmyk[at + 3];
      int c = cmyk[at], m = cmyk[at + 1], y = cmyk[at + 2];
      if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
      *out++ = static_cast<std::uint8_t>((c * k + 127) / 255);
      *out++ = static_cast<std::uint8_t>((m * k + 127) / 255);
      *out++ = static_cast<std::uint8_t>((y * k + 127) / 255);
    }
  }
  return image;
}

// ---- GIF (giflib): the first image on its logical screen; the rest of the screen is clear.

struct MemoryReader {
  // The input callback's position in the file's bytes. It never passes the end, because gif_read
  // advances by no more than what is left.
  std::string_view data;
  std::size_t at = 0;
};

int gif_read(GifFileType* gif, GifByteType* out, int length) {
  auto* reader = static_cast<MemoryReader*>(gif->UserData);
  // Near the end fewer bytes are delivered than were asked for. giflib compares the returned count
  // with its request and reports a truncated file as a read error.
  const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(length), reader->data.size() - reader->at);
  std::memcpy(out, reader->data.data() + reader->at, count);
  reader->at += count;
  return static_cast<int>(count);
}

std::string gif_error(int code) {
  // GifErrorString answers null for a code it does not know, and a std::string must not be built
  // from null.
  const char* text = GifErrorString(code);
  return text ? std::string(text) : "GIF decoding failed";
}

// Walks the records up to the first image, remembering the transparent index from a graphics
// control extension on the way, then draws that image on a blank RGBA screen and returns. Frames
// behind it are not read, so damage there goes unnoticed.
DecodeResult decode_gif(std::string_view data) {
  MemoryReader reader{data};
  int error = 0;
  // The deleter closes the GIF on each way out of the function. The reader is declared earlier and
  // therefore outlives the handle that points to it.
  std::unique_ptr<GifFileType, void (*)(GifFileType*)> gif(DGifOpen(&reader, gif_read, &error), [](GifFileType* g) {
    int ignored = 0;
    DGifCloseFile(g, &ignored);
  });
  if (!gif) return std::unexpected(gif_error(error));
  // Pixel indices run from 0 to 255, so -1 matches none of them and means that no colour is
  // transparent.
  int transparent = -1;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
      // The first byte of an extension block is its length and the data starts after it. A
      // graphics control block needs four data bytes, so a shorter one is passed over.
      if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
        GraphicsControlBlock control{};
        if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) transparent = control.TransparentColor;
      }
      // The sub-blocks have to be read until giflib returns null. Otherwise the next record type
      // would be read from the middle of the extension.
      while (block) {
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
      }
      continue;
    }
    if (type == TERMINATE_RECORD_TYPE) return std::unexpected(std::string("The GIF file holds no image"));
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
    const GifImageDesc& frame = gif->Image;
    // A frame's own colour table takes precedence over the one shared by the whole file.
    const ColorMapObject* colours = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    if (!colours) return std::unexpected(std::string("The GIF image has no colour table"));
    const auto frame_width = static_cast<std::uint32_t>(std::max(frame.Width, 0));
    const auto frame_height = static_cast<std::uint32_t>(std::max(frame.Height, 0));
    // A screen side of 0 falls back to the frame's side, so such a file still gives a picture.
    std::uint32_t width = gif->SWidth > 0 ? static_cast<std::uint32_t>(gif->SWidth) : frame_width;
    std::uint32_t height = gif->SHeight > 0 ? static_cast<std::uint32_t>(gif->SHeight) : frame_height;
    auto image = blank_image(width, height, PixelLayout::Rgba8);
    if (!image) return image;
    // A frame without area draws nothing, and the result is the clear screen.
    if (frame_width == 0 || frame_height == 0) return image;
    if (!pixel_buffer_bytes(frame_width, 1, PixelLayout::Rgba8)) return std::unexpected(std::string(kMemoryLimitText));
    std::vector<GifPixelType> line(frame_width);
    // Draws the decoded line at the frame's offset and clips it to the screen. On a screen 100
    // wide, a frame at Left 90 with 20 columns puts columns 0 to 9 at x 90 to 99 and drops the
    // rest.
    const auto put_row = [&](std::uint32_t row) {
      const std::int64_t y = std::int64_t{frame.Top} + row;
      if (y < 0 || y >= height) return;
      for (std::uint32_t column = 0; column < frame_width; ++column) {
        const std::int64_t x = std::int64_t{frame.Left} + column;
        if (x < 0 || x >= width) continue;
        const int index = line[column];
        // Skipping leaves the pixel as the blank image had it, which is clear.
        if (index == transparent) continue;
        std::uint8_t* px = image->pixels.data() + (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 4;
        if (index < colours->ColorCount) {
          px[0] = colours->Colors[index].Red;
          px[1] = colours->Colors[index].Green;
          px[2] = colours->Colors[index].Blue;
        }
        px[3] = 255;
      }
    };
    const auto read_row = [&](std::uint32_t row) -> bool {
      // Decompresses the next line of the stream, whatever its place on the screen. Lines outside
      // the screen must still be read, as the compressed data has to be consumed in order.
      if (DGifGetLine(gif.get(), line.data(), static_cast<int>(frame_width)) == GIF_ERROR) return false;
      put_row(row);
      return true;
    };
    if (frame.Interlace) {
      // Interlaced lines are stored in four passes. For a frame 10 rows high these are rows 0 and
      // 8, then 4, then 2 and 6, then 1, 3, 5, 7 and 9, so each row is visited once.
      constexpr std::uint32_t starts[] = {0, 4, 2, 1};
      constexpr std::uint32_t steps[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (std::uint32_t row = starts[pass]; row < frame_height; row += steps[pass]) {
          if (!read_row(row)) return std::unexpected(gif_error(gif->Error));
        }
      }
    } else {
      for (std::uint32_t row = 0; row < frame_height; ++row) {
        if (!read_row(row)) return std::unexpected(gif_error(gif->Error));
      }
    }
    return image;
  }
}

// ---- WebP (libwebp; an animation gives its first frame on the canvas)

std::string webp_status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: return "WebP decoding failed: out of memory";
    case VP8_STATUS_INVALID_PARAM: return "WebP decoding failed: invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "WebP decoding failed: invalid bitstream";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "WebP decoding failed: unsupported feature";
    case VP8_STATUS_SUSPENDED: return "WebP decoding failed: suspended";
    case VP8_STATUS_USER_ABORT: return "WebP decoding failed: aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "WebP decoding failed: not enough data (the file is truncated)";
    default: return "WebP decoding failed";
  }
}

// Reads the features first to get the size, then takes one of two paths: an animation is composed
// by the animation decoder and its first frame copied, while a still image is decoded straight
// into the result's buffer. The orientation is added by decode_image.
DecodeResult decode_webp(std::string_view data) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return std::unexpected(std::string("WebP decoder version mismatch"));
  if (auto status = WebPGetFeatures(bytes_of(data), data.size(), &config.input); status != VP8_STATUS_OK) {
    return std::unexpected(webp_status_text(status));
  }
  const auto width = static_cast<std::uint32_t>(config.input.width);
  const auto height = static_cast<std::uint32_t>(config.input.height);
  if (config.input.has_animation) {
    // Made before the animation decoder, which allocates canvases of its own: a size over the
    // limit is refused before those exist.
    auto image = blank_image(width, height, PixelLayout::Rgba8);
    if (!image) return image;
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return std::unexpected(std::string("WebP decoder version mismatch"));
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    const WebPData whole{bytes_of(data), data.size()};
    std::unique_ptr<WebPAnimDecoder, decltype(&WebPAnimDecoderDelete)> decoder(WebPAnimDecoderNew(&whole, &options),
                                                                               WebPAnimDecoderDelete);
    if (!decoder) return std::unexpected(std::string("WebP decoding failed: invalid animation"));
    WebPAnimInfo info{};
    // The copy below takes width × height × 4 bytes from the decoder's canvas, so the canvas must
    // have exactly the size the image was made for.
    if (!WebPAnimDecoderGetInfo(decoder.get(), &info) || info.canvas_width != width || info.canvas_height != height) {
      return std::unexpected(std::string("WebP decoding failed: invalid animation"));
    }
    std::uint8_t* frame = nullptr;
    int timestamp = 0;
    // The frame pointer refers to a canvas owned by the decoder. It is valid only while the
    // decoder lives, hence the copy.
    if (!WebPAnimDecoderGetNext(decoder.get(), &frame, &timestamp) || !frame) {
      return std::unexpected(std::string("WebP decoding failed: invalid animation frame"));
    }
    std::memcpy(image->pixels.data(), frame, image->pixels.size());
    return image;
  }
  const bool alpha = config.input.has_alpha != 0;
  auto image = blank_image(width, height, alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8);
  if (!image) return image;
  config.output.colorspace = alpha ? MODE_RGBA : MODE_RGB;
  // Tells libwebp to write into the image's own pixels instead of allocating. Colour space, stride
  // and size describe that buffer and must change together with the layout chosen above.
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = image->pixels.data();
  // The stride is 4 or 3 bytes per pixel without padding. The whole buffer is at most 512 MiB, so
  // one row fits an int.
  config.output.u.RGBA.stride = static_cast<int>(std::size_t{width} * (alpha ? 4 : 3));
  config.output.u.RGBA.size = image->pixels.size();
  const auto status = WebPDecode(bytes_of(data), data.size(), &config);
  // Because the memory is external this leaves the pixels alone. It is called before the status is
  // examined, so both outcomes pass through it.
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) return std::unexpected(webp_status_text(status));
  return image;
}

// ---- TIFF (libtiff; the first directory)

struct TiffSource {
  // What the libtiff callbacks share: the bytes, the read position and the first error text. The
  // position may lie past the end after a seek, which tiff_read answers with 0 bytes.
  std::string_view data;
  std::uint64_t at = 0;
  std::string error;
};

tmsize_t tiff_read(thandle_t handle, void* out, tmsize_t size) {
  auto* source = static_cast<TiffSource*>(handle);
  // The position test also protects the subtraction below, which would wrap around if the position
  // were past the end.
  if (size <= 0 || source->at >= source->data.size()) return 0;
  const std::uint64_t count = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), source->data.size() - source->at);
  std::memcpy(out, source->data.data() + source->at, count);
  source->at += count;
  return static_cast<tmsize_t>(count);
}
// A write callback is required by the open call. The file is opened for reading, and an attempt to
// write would fail with -1.
tmsize_t tiff_no_write(thandle_t, void*, tmsize_t) { return -1; }
toff_t tiff_seek(thandle_t handle, toff_t offset, int whence) {
  auto* source = static_cast<TiffSource*>(handle);
  // Anything other than SEEK_CUR and SEEK_END counts from the start. A sum that does not fit 64
  // bits is refused, while a target past the end is accepted.
  std::uint64_t base = whence == SEEK_CUR ? source->at : whence == SEEK_END ? source->data.size() : 0;
  if (offset > UINT64_MAX - base) return static_cast<toff_t>(-1);
  source->at = base + offset;
  return source->at;
}
// There is nothing to close, since the bytes belong to the caller of decode_tiff.
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t handle) { return static_cast<TiffSource*>(handle)->data.size(); }
// Returning 0 says that the file cannot be mapped, so libtiff goes through tiff_read instead.
int tiff_no_map(thandle_t, void**, toff_t*) { return 0; }
void tiff_no_unmap(thandle_t, void*, toff_t) {}

int tiff_keep_error(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* source = static_cast<TiffSource*>(user);
  // libtiff often reports a chain of errors for one fault. The first one names the cause and is
  // kept, and longer texts are cut to 511 characters.
  if (source->error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    source->error = module ? std::string(module) + ": " + text : std::string(text);
  }
  // A non-zero answer marks the error as handled, so libtiff does not also pass it to its global
  // handler, which would print it.
  return 1;
}
int tiff_ignore_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffOptionsDeleter {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// Opens the bytes through callbacks, reads the tags, then chooses between copying rows in their
// own depth and letting libtiff convert the picture to 8-bit RGBA. Either way the rows are
// returned as stored and the tag goes into the orientation field.
DecodeResult decode_tiff(std::string_view data) {
  // Declared before the handle so that it is destroyed after it: closing the TIFF may still call
  // the callbacks that use it.
  TiffSource source{data, 0, {}};
  std::unique_ptr<TIFFOpenOptions, TiffOptionsDeleter> options(TIFFOpenOptionsAlloc());
  if (!options) return std::unexpected(std::string("out of memory"));
  // Caps each single allocation inside libtiff, so tags that declare huge strips cannot make it
  // ask for more than the pixel limit.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(kImageMemoryLimit));
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), tiff_keep_error, &source);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), tiff_ignore_warning, &source);
  std::unique_ptr<TIFF, decltype(&TIFFClose)> tif(
      TIFFClientOpenExt("image", "rm", &source, tiff_read, tiff_no_write, tiff_seek, tiff_close, tiff_size,
                        tiff_no_map, tiff_no_unmap, options.get()),
      TIFFClose);
  // Prefers the text that libtiff reported over the general one, which serves calls that fail
  // without a message.
  const auto failure = [&](const char* fallback) {
    return std::unexpected(source.error.empty() ? std::string(fallback) : source.error);
  };
  if (!tif) return failure("Not a readable TIFF file");
  std::uint32_t width = 0, height = 0;
  std::uint16_t samples = 1, bits = 1, sample_format = SAMPLEFORMAT_UINT, photometric = 0, planar = PLANARCONFIG_CONTIG;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
  // The defaulted getter supplies the TIFF standard's value for an absent tag, for example one
  // sample per pixel. The photometric tag has no such default, so its absence is an error.
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &sample_format);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
  if (!TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric)) return failure("The TIFF file has no photometric tag");
  // The rows as stored; the tag (1-8, the same numbers as EXIF's) is applied later, as for the
  // other formats that carry one.
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ORIENTATION, &orientation);
  if (orientation < ORIENTATION_TOPLEFT || orientation > ORIENTATION_LEFTBOT) orientation = ORIENTATION_TOPLEFT;

  // Grey and RGB with 8 or 16 bits (and RGB as 32-bit floats) keep their depth; every other
  // kind goes through libtiff's RGBA reader as 8-bit RGBA.
  std::optional<PixelLayout> native;
  const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
  const bool integer = sample_format == SAMPLEFORMAT_UINT;
  // Scanline reading does not work on tiled files, and with separate planes a scanline would hold
  // one channel instead of whole pixels. Both kinds go through the RGBA reader.
  if (planar == PLANARCONFIG_CONTIG && !TIFFIsTiled(tif.get())) {
    if (grey && integer && (bits == 8 || bits == 16) && (samples == 1 || samples == 2)) {
      native = samples == 1 ? (bits == 8 ? PixelLayout::Gray8 : PixelLayout::Gray16)
                            : (bits == 8 ? PixelLayout::GrayAlpha8 : PixelLayout::GrayAlpha16);
    } else if (photometric == PHOTOMETRIC_RGB && (samples == 3 || samples == 4)) {
      if (integer && (bits == 8 || bits == 16)) {
        native = samples == 3 ? (bits == 8 ? PixelLayout::Rgb8 : PixelLayout::Rgb16)
                              : (bits == 8 ? PixelLayout::Rgba8 : PixelLayout::Rgba16);
      } else if (sample_format == SAMPLEFORMAT_IEEEFP && bits == 32) {
        native = samples == 3 ? PixelLayout::Rgb32F : PixelLayout::Rgba32F;
      }
    }
  }
  if (native) {
    auto image = blank_image(width, height, *native);
    if (!image) return image;
    // blank_image has already refused a size of 0, so the division is defined. The buffer has no
    // padding, and the result is the exact length of a row.
    const std::size_t stride = image->pixels.size() / height;
    // TIFFReadScanline writes as many bytes as libtiff computes for a row, without knowing the
    // buffer. The two lengths must agree, or a row would run into the next one or past the end.
    if (static_cast<std::uint64_t>(TIFFScanlineSize64(tif.get())) != stride) return failure("Unexpected TIFF row size");
    for (std::uint32_t row = 0; row < height; ++row) {
      if (TIFFReadScanline(tif.get(), image->pixels.data() + stride * row, row, 0) < 0) return failure("TIFF read error");
    }
    if (photometric == PHOTOMETRIC_MINISWHITE) {
      // In this photometric kind 0 is white, while the layouts here take 0 as black. Stepping by
      // the channel count inverts the grey sample alone and leaves an alpha sample as it is.
      const std::size_t step = channels_of(*native);
      if (bits == 8) {
        for (std::size_t at = 0; at < image->pixels.size(); at += step) image->pixels[at] = 255 - image->pixels[at];
      } else {
        auto* samples16 = reinterpret_cast<std::uint16_t*>(image->pixels.data());
        for (std::size_t at = 0; at < image->pixels.size() / 2; at += step) samples16[at] = 65535 - samples16[at];
      }
    }
    image->orientation = static_cast<std::uint8_t>(orientation);
    return image;
  }
  char why[1024] = {0};
  // Asks libtiff whether its RGBA reader can handle this file before memory is allocated. On
  // refusal it writes the reason into the buffer.
  if (!TIFFRGBAImageOK(tif.get(), why)) return std::unexpected(std::string(why));
  auto image = blank_image(width, height, PixelLayout::Rgba8);
  if (!image) return image;
  // One packed ABGR word per pixel: R in the low byte, so on a little-endian machine the bytes
  // are already R, G, B, A.
  static_assert(std::endian::native == std::endian::little);
  // libtiff's RGBA reader flips rows and columns to the orientation asked for but never
  // transposes (5-8 count as 1-4). Asking for the file's own flip gives the rows as stored.
  const std::uint16_t as_stored = orientation >= ORIENTATION_LEFTTOP ? orientation - 4 : orientation;
  // For a file tagged 6 the orientation asked for is 6 - 4 = 2, which is how the reader itself
  // treats such a file, so it flips nothing. The final 1 makes it stop at the first error instead
  // of delivering a partly filled picture.
  if (!TIFFReadRGBAImageOriented(tif.get(), width, height, reinterpret_cast<std::uint32_t*>(image->pixels.data()),
                                 as_stored, 1)) {
    return failure("TIFF read error");
  }
  image->orientation = static_cast<std::uint8_t>(orientation);
  return image;
}

// ---- BMP and TGA (stb_image)

// stb_image reads zeros past the end of its input without complaint; reading through these
// callbacks tells a truncated file from a whole one.
struct StbReader {
  // The position stays within the data, since reading and skipping both stop at the end. The flag
  // records that more was wanted after that.
  std::string_view data;
  std::size_t at = 0;
  bool past_end = false;
};

int stb_read(void* user, char* out, int size) {
  auto* reader = static_cast<StbReader*>(user);
  // A short read is not a sign of damage, because stb_image fills its own buffer and may ask for
  // more than it needs. The flag is set only when it comes back with nothing left.
  if (reader->at >= reader->data.size()) {
    reader->past_end = true;
    return 0;
  }
  const std::size_t count = std::min(static_cast<std::size_t>(std::max(size, 0)), reader->data.size() - reader->at);
  std::memcpy(out, reader->data.data() + reader->at, count);
  reader->at += count;
  return static_cast<int>(count);
}
void stb_skip(void* user, int count) {
  auto* reader = static_cast<StbReader*>(user);
  // A negative count would become a huge number in the conversion below.
  if (count < 0) return;
  if (static_cast<std::size_t>(count) > reader->data.size() - reader->at) {
    reader->past_end = true;
    reader->at = reader->data.size();
  } else {
    reader->at += static_cast<std::size_t>(count);
  }
}
int stb_eof(void* user) {
  auto* reader = static_cast<StbReader*>(user);
  return reader->at >= reader->data.size() ? 1 : 0;
}
constexpr stbi_io_callbacks kStbCallbacks{stb_read, stb_skip, stb_eof};

// Whether the file can hold the pixels its header declares (the BMP rows; the TGA pixels,
// packed or in run-length packets of at most 128), so that a small file declaring a big image
// is refused before a buffer for it is made and filled with zeros.
bool holds_declared_pixels(std::string_view data, ImageFormat format) {
  if (format == ImageFormat::Bmp) {
    // 34 bytes cover the 14-byte file header and the info header up to its compression field. The
    // fields read below lie within them.
    if (data.size() < 34) return false;  // not even the whole header
    const std::uint32_t header = bytes::le32(data.data() + 14);
    std::uint64_t width = 0, height = 0, bpp = 0;
    // The old 12-byte header stores width and height as 16-bit numbers at other offsets than the
    // later headers do.
    if (header == 12) {
      width = bytes::le16(data.data() + 18), height = bytes::le16(data.data() + 20), bpp = bytes::le16(data.data() + 24);
    } else if (header >= 40) {
      const auto h = static_cast<std::int32_t>(bytes::le32(data.data() + 22));
      width = bytes::le32(data.data() + 18) & 0x7fffffffU;
      // A negative height marks rows stored from the top down. It is negated in 64 bits, as the
      // smallest 32-bit value has no positive counterpart in 32 bits.
      height = h < 0 ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(h)) : static_cast<std::uint64_t>(h);
      bpp = bytes::le16(data.data() + 28);  // the reader takes every compression but RLE as rows
    } else {
      return true;
    }
    // BMP rows are padded to four bytes: 5 pixels of 24 bits are 120 bits, and (120 + 31) / 32 * 4
    // gives 16 bytes.
    const std::uint64_t stride = (width * bpp + 31) / 32 * 4;
    // Counts the whole rows that fit behind the pixel offset. A 1000-byte file with offset 54 and
    // rows of 16 bytes holds 946 / 16 = 59, so a declared height of 60 is refused. The offset is
    // capped at the file size to keep the subtraction from wrapping.
    return stride == 0 || height <= (data.size() - std::min<std::uint64_t>(bytes::le32(data.data() + 10), data.size())) / stride;
  }
  if (data.size() < 18) return false;  // not even the whole header
  const auto* b = reinterpret_cast<const unsigned char*>(data.data());
  const std::uint64_t pixels = std::uint64_t{bytes::le16(data.data() + 12)} * bytes::le16(data.data() + 14);
  const std::uint64_t pixel_bytes = (b[16] + 7U) / 8U;
  // The pixels follow the 18-byte header, an identifier of b[0] bytes and the colour table. A
  // table of 256 entries with 24 bits adds 768 bytes, so without an identifier the pixels start at
  // 786.
  const std::uint64_t start = 18 + b[0] + std::uint64_t{bytes::le16(data.data() + 5)} * ((b[7] + 7U) / 8U);
  if (start > data.size() || pixel_bytes == 0) return start <= data.size();
  const std::uint64_t room = data.size() - start;
  // From type 9 on the pixels are run-length coded. The densest packet is one count byte and one
  // pixel, standing for 128 pixels: 100 bytes with 3-byte pixels make at most 100 / 4 * 128 =
  // 3200.
  if (b[2] >= 9) return pixels <= room / (1 + pixel_bytes) * 128;
  return pixels <= room / pixel_bytes;
}

// stb_image tries each format it knows; `format` is the one the caller chose, so a file of the
// other kind is refused rather than decoded under the wrong name.
DecodeResult decode_with_stb(std::string_view data, ImageFormat format) {
  // stb_image takes the length as an int, so longer data could not be described to it.
  if (data.size() > static_cast<std::size_t>(INT32_MAX)) return std::unexpected(std::string(kMemoryLimitText));
  {
    stbi__context probe;
    stbi__start_mem(&probe, bytes_of(data), static_cast<int>(data.size()));
    const bool bmp = stbi__bmp_test(&probe) != 0;
    if (format == ImageFormat::Bmp && !bmp) return std::unexpected(std::string("Not a BMP file"));
    // TGA has no signature at its start, so all that can be said here is that the data is not a
    // BMP.
    if (format == ImageFormat::Tga && bmp) return std::unexpected(std::string("Not a TGA file"));
  }
  int width = 0, height = 0, channels = 0;
  StbReader header{data};
  // Worked out here but reported further down, so that a malformed header or a size over the limit
  // is named first.
  const bool plausible = holds_declared_pixels(data, format);
  if (!stbi_info_from_callbacks(&kStbCallbacks, &header, &width, &height, &channels)) {
    return std::unexpected(std::string(stbi_failure_reason()));
  }
  const auto layout_of = [](int count) {
    switch (count) {
      case 1: return PixelLayout::Gray8;
      case 2: return PixelLayout::GrayAlpha8;
      case 3: return PixelLayout::Rgb8;
      default: return PixelLayout::Rgba8;
    }
  };
  // Checked with four channels too: the loader may widen what the header's summary says.
  if (width <= 0 || height <= 0) return std::unexpected(std::string("The image has a width or height of 0"));
  if (!pixel_buffer_bytes(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), layout_of(channels)) ||
      !pixel_buffer_bytes(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), PixelLayout::Rgba8)) {
    return std::unexpected(std::string(kMemoryLimitText));
  }
  if (!plausible) return std::unexpected(std::string("The image data is truncated"));
  // A fresh reader, because the header call has moved the other one forward and loading has to
  // begin at the first byte.
  StbReader reader{data};
  std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> pixels(
      stbi_load_from_callbacks(&kStbCallbacks, &reader, &width, &height, &channels, 0), stbi_image_free);
  if (!pixels) return std::unexpected(std::string(stbi_failure_reason()));
  // Checked although pixels came back: stb_image has put zeros where the data was missing.
  if (reader.past_end) return std::unexpected(std::string("The image data is truncated"));
  // The layout follows the channel count set by the load call, which kept the file's own count
  // because the last argument was 0. So both buffers have the same size and the copy is exact.
  auto image = blank_image(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), layout_of(channels));
  if (!image) return image;
  std::memcpy(image->pixels.data(), pixels.get(), image->pixels.size());
  return image;
}

// ---- ICO: the largest entry, a PNG or a BMP without its file header plus an AND mask.

DecodeResult decode_ico_bitmap(std::string_view entry) {
  if (entry.size() < 40) return std::unexpected(std::string("The icon's bitmap header is truncated"));
  const std::uint32_t header_size = bytes::le32(entry.data());
  const std::int32_t width = static_cast<std::int32_t>(bytes::le32(entry.data() + 4));
  const std::int32_t doubled = static_cast<std::int32_t>(bytes::le32(entry.data() + 8));
  const std::uint16_t bpp = bytes::le16(entry.data() + 14);
  const std::uint32_t colours_used = bytes::le32(entry.data() + 32);
  // An icon's header counts the colour rows and the mask rows together, so the height must be even
  // and at least 2. A 32-pixel icon declares 64.
  if (header_size < 40 || header_size > entry.size() || width <= 0 || doubled <= 1 || doubled % 2 != 0) {
    return std::unexpected(std::string("The icon's bitmap header is invalid"));
  }
  const auto height = static_cast<std::uint32_t>(doubled / 2);
  if (bpp == 0 || bpp > 32) return std::unexpected(std::string("The icon's bit depth is invalid"));
  // Up to 8 bits the pixels are indices into a table with four bytes per colour. A count of 0
  // stands for the full table, so 8 bits give 256 * 4 = 1024 bytes.
  const std::uint64_t palette = bpp <= 8 ? (colours_used ? colours_used : (1U << bpp)) * 4ULL : 0;
  const std::uint64_t pixels_at = header_size + palette;
  // Both row lengths are padded to four bytes. An icon 16 wide with 24 bits has colour rows of 48
  // bytes and, at one bit per pixel, mask rows of 4 bytes.
  const std::uint64_t xor_row = ((std::uint64_t{static_cast<std::uint32_t>(width)} * bpp + 31) / 32) * 4;
  const std::uint64_t and_row = ((std::uint64_t{static_cast<std::uint32_t>(width)} + 31) / 32) * 4;
  if (!pixel_buffer_bytes(static_cast<std::uint32_t>(width), height, PixelLayout::Rgba8)) {
    return std::unexpected(std::string(kMemoryLimitText));
  }
  // Handed to the BMP reader as a file of the upper (colour) half.
  std::string bmp("BM", 2);
  const auto put32 = [&](std::uint32_t v) {
    char b[4];
    bytes::put_le32(b, v);
    bmp.append(b, 4);
  };
  put32(static_cast<std::uint32_t>(std::min<std::uint64_t>(14 + entry.size(), UINT32_MAX)));
  put32(0);
  // Where the pixels start in the assembled file: the 14 bytes of the new header, then the entry's
  // own header and colour table.
  put32(static_cast<std::uint32_t>(std::min<std::uint64_t>(14 + pixels_at, UINT32_MAX)));
  bmp.append(entry.substr(0, header_size));
  // Overwrites the doubled height with the real one. Otherwise the reader would take the mask for
  // more colour rows.
  bytes::put_le32(bmp.data() + 14 + 8, height);
  bmp.append(entry.substr(header_size));
  auto colour = decode_with_stb(bmp, ImageFormat::Bmp);
  if (!colour) return colour;
  auto rgba = convert_layout(*colour, PixelLayout::Rgba8);
  if (!rgba) return rgba;
  bool alpha_in_use = false;
  // Many 32-bit icons leave the alpha bytes at 0 and rely on the mask. One non-zero alpha byte is
  // enough to treat the channel as meant and leave the mask unused.
  if (bpp == 32) {
    for (std::uint32_t row = 0; row < height && !alpha_in_use; ++row) {
      const std::uint64_t at = pixels_at + row * xor_row;
      for (std::uint32_t x = 0; x < static_cast<std::uint32_t>(width); ++x) {
        if (at + x * 4ULL + 3 < entry.size() && entry[at + x * 4ULL + 3] != 0) {
          alpha_in_use = true;
          break;
        }
      }
    }
  }
  const std::uint64_t mask_at = pixels_at + xor_row * height;
  // The mask is applied only if the entry holds all of its rows. When it is cut off or absent, the
  // alpha from the conversion stays.
  if (!alpha_in_use && mask_at + and_row * height <= entry.size()) {
    for (std::uint32_t row = 0; row < height; ++row) {
      const std::uint32_t y = height - 1 - row;  // bottom-up
      const char* mask = entry.data() + mask_at + and_row * row;
      for (std::uint32_t x = 0; x < static_cast<std::uint32_t>(width); ++x) {
        // The leftmost pixel is the highest bit of its byte, and a set bit means transparent. For
        // x = 10 that is byte 1, shifted right by 5.
        const bool clear = (static_cast<unsigned char>(mask[x / 8]) >> (7 - x % 8)) & 1;
        rgba->pixels[(std::size_t{y} * static_cast<std::uint32_t>(width) + x) * 4 + 3] = clear ? 0 : 255;
      }
    }
  }
  return rgba;
}

// Picks one directory entry and decodes just that one, so damage in the others does no harm. Both
// kinds of entry are returned as 8-bit RGBA.
DecodeResult decode_ico(std::string_view data) {
  // The header is three 16-bit numbers: a reserved 0, the type and the count. Type 1 is an icon,
  // and cursors with type 2 are refused.
  if (data.size() < 6 || bytes::le16(data.data()) != 0 || bytes::le16(data.data() + 2) != 1) {
    return std::unexpected(std::string("Not an icon file"));
  }
  const std::uint16_t count = bytes::le16(data.data() + 4);
  if (count == 0) return std::unexpected(std::string("The icon file holds no image"));
  if (data.size() < 6 + std::size_t{count} * 16) return std::unexpected(std::string("The icon directory is truncated"));
  std::optional<std::size_t> best;
  std::uint64_t best_area = 0;
  std::uint16_t best_bpp = 0;
  for (std::size_t index = 0; index < count; ++index) {
    const char* row = data.data() + 6 + index * 16;
    // A side is stored in one byte, where 0 stands for 256. These sizes serve only to choose an
    // entry, and the decoded size comes from the entry itself.
    const std::uint64_t w = static_cast<unsigned char>(row[0]) ? static_cast<unsigned char>(row[0]) : 256;
    const std::uint64_t h = static_cast<unsigned char>(row[1]) ? static_cast<unsigned char>(row[1]) : 256;
    const std::uint16_t bpp = bytes::le16(row + 6);
    // The larger area wins, then the greater bit depth. Both comparisons are strict, so the first
    // of several equal entries is kept.
    if (!best || w * h > best_area || (w * h == best_area && bpp > best_bpp)) {
      best = index;
      best_area = w * h;
      best_bpp = bpp;
    }
  }
  const char* row = data.data() + 6 + *best * 16;
  const std::uint64_t size = bytes::le32(row + 8);
  const std::uint64_t offset = bytes::le32(row + 12);
  // The offset is tested first, so that the subtraction cannot wrap. After both tests the entry
  // lies wholly within the data.
  if (offset > data.size() || size > data.size() - offset) return std::unexpected(std::string("The icon entry lies outside the file"));
  const std::string_view entry = data.substr(offset, size);
  if (format_from_signature(entry) == ImageFormat::Png) {
    auto png = decode_png(entry);
    if (!png) return png;
    return convert_layout(*png, PixelLayout::Rgba8);
  }
  return decode_ico_bitmap(entry);
}

// ---- QOI, decoded here straight into the pixel buffer: qoi.h's decoder pads a short stream
// with its last pixel and needs a second buffer.

DecodeResult decode_qoi(std::string_view data) {
  constexpr std::size_t kHeader = 14;
  constexpr char kEnd[8] = {0, 0, 0, 0, 0, 0, 0, 1};
  if (data.size() < kHeader || data.substr(0, 4) != "qoif") return std::unexpected(std::string("Not a QOI file"));
  const std::uint32_t width = bytes::be32(data.data() + 4);
  const std::uint32_t height = bytes::be32(data.data() + 8);
  const int channels = static_cast<unsigned char>(data[12]);
  if (channels != 3 && channels != 4) return std::unexpected(std::string("Invalid QOI channel count"));
  const std::string_view truncated = "The QOI data is truncated";
  // The end marker is required as the file's last eight bytes, so a cut file is noticed before any
  // decoding. It also guarantees that the subtraction for chunks_end cannot wrap.
  if (data.size() < kHeader + sizeof kEnd || data.substr(data.size() - sizeof kEnd) != std::string_view(kEnd, sizeof kEnd)) {
    return std::unexpected(std::string(truncated));
  }
  // One byte codes at most 62 pixels (a run): a stream too short for the declared size is
  // refused before its pixels are allocated.
  const PixelLayout layout = channels == 3 ? PixelLayout::Rgb8 : PixelLayout::Rgba8;
  if (width == 0 || height == 0 || !pixel_buffer_bytes(width, height, layout)) return blank_image(width, height, layout);
  const std::size_t chunks_end = data.size() - sizeof kEnd;
  // For 1000 × 1000 pixels at least 16,130 bytes of chunks are needed, since 1,000,000 / 62 is a
  // little over 16,129.
  if (std::uint64_t{width} * height > (chunks_end - kHeader) * 62ULL) return std::unexpected(std::string(truncated));
  auto image = blank_image(width, height, layout);
  if (!image) return image;
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  std::uint8_t index[64][4] = {};
  // The format defines opaque black as the colour before the first pixel. Encoder and decoder have
  // to start alike, or differences and table lookups would give other colours.
  std::uint8_t px[4] = {0, 0, 0, 255};
  std::size_t at = kHeader;
  unsigned run = 0;
  std::uint8_t* out = image->pixels.data();
  const std::size_t count = std::size_t{width} * height;
  for (std::size_t pixel = 0; pixel < count; ++pixel) {
    if (run > 0) {
      --run;
    } else {
      if (at >= chunks_end) return std::unexpected(std::string(truncated));
      const unsigned b1 = in[at++];
      // Measured against the start of the end marker, not the end of the file, so a chunk cut
      // short cannot take its missing bytes from the marker.
      const auto need = [&](std::size_t n) { return at + n <= chunks_end; };
      // The two full-colour tags have the same top bits as a run and must be tested before it.
      // That is why a run's value stops at 61, which makes 62 pixels.
      if (b1 == 0xfe) {
        if (!need(3)) return std::unexpected(std::string(truncated));
        px[0] = in[at], px[1] = in[at + 1], px[2] = in[at + 2];
        at += 3;
      } else if (b1 == 0xff) {
        if (!need(4)) return std::unexpected(std::string(truncated));
        px[0] = in[at], px[1] = in[at + 1], px[2] = in[at + 2], px[3] = in[at + 3];
        at += 4;
      } else if ((b1 & 0xc0) == 0x00) {
        // The top two bits are 0 here, so the byte itself is an index from 0 to 63.
        std::memcpy(px, index[b1], 4);
      } else if ((b1 & 0xc0) == 0x40) {
        // Each 2-bit field stands for a change from -2 to 1. Results wrap around at 256 through
        // the cast, as the format requires: 0 with a change of -2 becomes 254.
        px[0] = static_cast<std::uint8_t>(px[0] + ((b1 >> 4) & 0x03) - 2);
        px[1] = static_cast<std::uint8_t>(px[1] + ((b1 >> 2) & 0x03) - 2);
        px[2] = static_cast<std::uint8_t>(px[2] + (b1 & 0x03) - 2);
      } else if ((b1 & 0xc0) == 0x80) {
        if (!need(1)) return std::unexpected(std::string(truncated));
        const unsigned b2 = in[at++];
        // Green changes by -32 to 31, and red and blue are stored relative to it with a bias of 8.
        // The bytes 0xa5 0x97 give green 37 - 32 = +5, red 5 - 8 + 9 = +6 and blue 5 - 8 + 7 = +4.
        const int green = static_cast<int>(b1 & 0x3f) - 32;
        px[0] = static_cast<std::uint8_t>(px[0] + green - 8 + static_cast<int>((b2 >> 4) & 0x0f));
        px[1] = static_cast<std::uint8_t>(px[1] + green);
        px[2] = static_cast<std::uint8_t>(px[2] + green - 8 + static_cast<int>(b2 & 0x0f));
      } else {
        // The value is the number of repeats after the pixel written in this step: 0xc4 leaves 4
        // in the counter and makes five pixels in all.
        run = b1 & 0x3f;
      }
      // Stored after each chunk, at the slot the encoder computes from the same hash. Even a run
      // at the very start enters its colour: opaque black gives 255 * 11 % 64 = 53.
      std::memcpy(index[(px[0] * 3 + px[1] * 5 + px[2] * 7 + px[3] * 11) % 64], px, 4);
    }
    // With three channels the alpha value is not written, but it is still tracked in px because
    // the hash above includes it.
    std::memcpy(out, px, static_cast<std::size_t>(channels));
    out += channels;
  }
  return image;
}

}  // namespace

// Goes by the format it is given and does not look for a better match in the bytes. A decoder
// handed another kind of file answers with its own error.
std::expected<Image, std::string> decode_image(std::string_view bytes, ImageFormat format) {
  switch (format) {
    case ImageFormat::Png: return decode_png(bytes);
    case ImageFormat::Jpeg: return decode_jpeg(bytes);
    case ImageFormat::Gif: return decode_gif(bytes);
    case ImageFormat::WebP: {
      auto image = decode_webp(bytes);
      // Taken from the container in a second pass, after the pixels were decoded, since neither
      // path of decode_webp reads the EXIF chunk. A failed decoding skips it.
      if (image) image->orientation = webp_orientation(bytes);
      return image;
    }
    case ImageFormat::Tiff: return decode_tiff(bytes);
    case ImageFormat::Bmp:
    case ImageFormat::Tga: return decode_with_stb(bytes, format);
    case ImageFormat::Ico: return decode_ico(bytes);
    case ImageFormat::Qoi: return decode_qoi(bytes);
    // Reached by the formats that are recognised by name but have no decoder here.
    default: return std::unexpected("The image format " + std::string(format_name(format)) + " is not supported");
  }
}

}  // namespace corvane::media
