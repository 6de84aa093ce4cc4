// Picture files of every kind the loader reads, as bytes, for its tests and
// the fuzzer's seeds: PNG through libpng, JPEG through libjpeg (its EXIF
// through libexif), and BMP, which no library at hand writes in all its
// kinds, laid out here field by field.
#pragma once

#include <libexif/exif-data.h>
#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// clang-format on

namespace pondrel::testing {

// A PNG of `pixels` (rows top-down, `channels` bytes a pixel, or 2 bytes a
// channel when `bit_depth` is 16). A palette picture gives `palette` (RGB
// triples) and `alphas` (its tRNS entries), and one byte a pixel. `exif`,
// when not empty, is EXIF data from its "Exif\0\0" header on, written
// without the header as an eXIf chunk before the pixels.
struct TPngSettings {
  std::int32_t width = 1, height = 1;
  int colour_type = PNG_COLOR_TYPE_RGB;
  int bit_depth = 8;
  bool interlaced = false;
  std::vector<std::uint8_t> palette = {}, alphas = {};
  std::vector<std::uint8_t> exif = {};
};

inline std::string PngBytes(const TPngSettings& s, const std::vector<std::uint8_t>& pixels) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::string out;  // a fixture libpng refuses aborts the test program
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, std::size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), n);
      },
      nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(s.width), static_cast<png_uint_32>(s.height),
               s.bit_depth, s.colour_type, s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  for (std::size_t i = 0; i + 2 < s.palette.size(); i += 3)
    palette.push_back({s.palette[i], s.palette[i + 1], s.palette[i + 2]});
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  if (!s.alphas.empty())
    png_set_tRNS(png, info, s.alphas.data(), static_cast<int>(s.alphas.size()), nullptr);
  if (s.exif.size() > 6) {
    png_set_eXIf_1(png, info, static_cast<png_uint_32>(s.exif.size() - 6),
                   const_cast<png_bytep>(s.exif.data() + 6));
  }
  png_write_info(png, info);
  if (s.bit_depth == 16) png_set_swap(png);  // the pixels are given little-endian
  const std::size_t row = png_get_rowbytes(png, info);
  std::vector<png_bytep> rows;
  for (std::int32_t y = 0; y < s.height; ++y)
    rows.push_back(const_cast<png_bytep>(pixels.data()) + static_cast<std::size_t>(y) * row);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// The bytes of an APP1 segment's EXIF data (from "Exif\0\0" on) holding an
// orientation tag, as libexif writes it.
inline std::vector<std::uint8_t> ExifOrientationData(int orientation,
                                                     ExifByteOrder order = EXIF_BYTE_ORDER_INTEL) {
  ExifData* exif = exif_data_new();
  exif_data_set_byte_order(exif, order);
  ExifEntry* entry = exif_entry_new();
  exif_content_add_entry(exif->ifd[EXIF_IFD_0], entry);
  exif_entry_initialize(entry, EXIF_TAG_ORIENTATION);
  exif_set_short(entry->data, order, static_cast<ExifShort>(orientation));
  unsigned char* data = nullptr;
  unsigned int size = 0;
  exif_data_save_data(exif, &data, &size);
  std::vector<std::uint8_t> bytes(data, data + size);
  std::free(data);
  exif_entry_unref(entry);
  exif_data_unref(exif);
  return bytes;
}

// A JPEG of `pixels` (rows top-down, `components` bytes a pixel in `space`).
struct TJpegSettings {
  std::int32_t width = 1, height = 1;
  int components = 3;
  J_COLOR_SPACE space = JCS_RGB;
  int quality = 95;
  bool progressive = false;
  std::vector<jpeg_scan_info> scans = {};  // a scan script of its own, when not empty
  std::vector<std::uint8_t> exif = {};     // an APP1 segment's data, when not empty
};

inline std::string JpegBytes(const TJpegSettings& s, const std::vector<std::uint8_t>& pixels) {
  jpeg_compress_struct jpeg{};
  jpeg_error_mgr errors{};
  jpeg.err = jpeg_std_error(&errors);  // a fixture libjpeg refuses ends the test program
  jpeg_create_compress(&jpeg);
  unsigned char* data = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&jpeg, &data, &size);
  jpeg.image_width = static_cast<JDIMENSION>(s.width);
  jpeg.image_height = static_cast<JDIMENSION>(s.height);
  jpeg.input_components = s.components;
  jpeg.in_color_space = s.space;
  jpeg_set_defaults(&jpeg);
  jpeg_set_quality(&jpeg, s.quality, TRUE);
  if (s.progressive) jpeg_simple_progression(&jpeg);
  if (!s.scans.empty()) {
    jpeg.scan_info = s.scans.data();
    jpeg.num_scans = static_cast<int>(s.scans.size());
  }
  jpeg_start_compress(&jpeg, TRUE);
  if (!s.exif.empty())
    jpeg_write_marker(&jpeg, JPEG_APP0 + 1, s.exif.data(), static_cast<unsigned>(s.exif.size()));
  const std::size_t row =
      static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.components);
  while (jpeg.next_scanline < jpeg.image_height) {
    JSAMPROW line = const_cast<JSAMPROW>(pixels.data()) + jpeg.next_scanline * row;
    jpeg_write_scanlines(&jpeg, &line, 1);
  }
  jpeg_finish_compress(&jpeg);
  jpeg_destroy_compress(&jpeg);
  std::string out(reinterpret_cast<char*>(data), size);
  std::free(data);
  return out;
}

// A BMP, laid out as its headers say. Rows are given top row first and
// unpadded; they are stored bottom-up, padded to 4 bytes, unless height is
// negative.
struct TBmpLayout {
  std::uint32_t header_bytes = 40;  // 12 (OS/2), 40, or a later Windows header
  std::int32_t width = 1, height = 1;
  std::uint16_t bits = 24;
  std::uint32_t compression = 0;
  std::uint32_t colours_used = 0;
  std::vector<std::uint32_t> palette = {};  // 0x00RRGGBB
  std::vector<std::uint32_t> masks = {};    // red, green, blue (and alpha)
  std::vector<std::string> rows = {};
};

inline std::string BmpBytes(const TBmpLayout& b) {
  const auto le = [](std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(v >> (8 * i));
  };
  std::string info;
  le(info, b.header_bytes, 4);
  if (b.header_bytes == 12) {
    le(info, static_cast<std::uint32_t>(b.width), 2);
    le(info, static_cast<std::uint32_t>(b.height), 2);
    le(info, 1, 2);
    le(info, b.bits, 2);
  } else {
    le(info, static_cast<std::uint32_t>(b.width), 4);
    le(info, static_cast<std::uint32_t>(b.height), 4);
    le(info, 1, 2);
    le(info, b.bits, 2);
    le(info, b.compression, 4);
    le(info, 0, 4);  // image size: may be 0 for plain rows
    le(info, 2835, 4);
    le(info, 2835, 4);
    le(info, b.colours_used, 4);
    le(info, 0, 4);
    for (std::uint32_t mask : b.masks) le(info, mask, 4);  // in the header, or just after it
    while (info.size() < b.header_bytes) info += '\0';
  }
  for (std::uint32_t colour : b.palette) le(info, colour, b.header_bytes == 12 ? 3 : 4);
  std::string pixels;
  for (std::size_t i = 0; i < b.rows.size(); ++i) {
    std::string row = b.rows[b.height < 0 ? i : b.rows.size() - 1 - i];
    row.resize((row.size() + 3) / 4 * 4, '\0');
    pixels += row;
  }
  std::string file = "BM";
  le(file, static_cast<std::uint32_t>(14 + info.size() + pixels.size()), 4);
  le(file, 0, 4);
  le(file, static_cast<std::uint32_t>(14 + info.size()), 4);
  return file + info + pixels;
}

}  // namespace pondrel::testing
