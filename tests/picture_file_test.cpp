/*
 * Checks the picture loader on PNG, JPEG and BMP data, through LoadPicture for files on disk and
 * DecodePicture for bytes in memory with a name to use in messages. Usable pictures are written or
 * built here and their decoded pixels compared, exactly for lossless formats and within a
 * tolerance for JPEG. Unusable ones are made by cutting good files short, patching their header
 * fields or building chunks by hand, or come from a folder of stored files. Those must end in a
 * TPictureError whose text names the cause; an exception of another type would escape the catch
 * and fail the test.
 */
#include "picture/picture_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "picture/testing/picture_writers.h"
#include "tests/test_files.h"

namespace pondrel {
namespace {

using testing::ReadBytes;
using testing::TestPicture;
using testing::TTempDir;
using testing::WriteBytes;
using testing::WriteTestPicture;

// The sizes are fatal because the loop reads got at want's coordinates. A fatal failure returns
// from this function and not from its caller, which goes on to its next case.
void ExpectSamePixels(const TBitmap& got, const TBitmap& want) {
  ASSERT_EQ(got.Width(), want.Width());
  ASSERT_EQ(got.Height(), want.Height());
  // The loader's result is 24-bit whatever format the wanted bitmap has.
  EXPECT_EQ(got.PixelFormat(), pf24bit);
  for (std::int32_t y = 0; y < want.Height(); ++y)
    for (std::int32_t x = 0; x < want.Width(); ++x)
      ASSERT_EQ(got.Pixel(x, y), want.Pixel(x, y)) << "at (" << x << ", " << y << ")";
}

TEST(LoadPictureTest, LosslessFilesComeBackPixelForPixel) {
  const TTempDir dir;
  for (const char* ext : {".png", ".bmp"}) {
    // BMP rows are padded to a multiple of four bytes, and at 24 bits these widths need padding: 3
    // pixels are 9 bytes stored as 12, 37 are 111 stored as 112. 16383 is the longest side the
    // loader takes.
    for (auto [w, h] : {std::pair{1, 1}, {3, 2}, {37, 19}, {16383, 1}}) {
      const auto path = dir / (std::to_string(w) + "x" + std::to_string(h) + ext);
      WriteTestPicture(path, w, h);
      SCOPED_TRACE(path.filename().string());
      ExpectSamePixels(LoadPicture(path), TestPicture(w, h));
    }
  }
}

TEST(LoadPictureTest, JpegKeepsItsSizeAndColours) {
  const TTempDir dir;
  const std::int32_t w = 24, h = 16;
  std::vector<unsigned char> rgb;
  // One flat colour, so that JPEG's loss stays small enough for the tolerance of 4 below.
  for (int i = 0; i < w * h; ++i) rgb.insert(rgb.end(), {250, 128, 10});
  ASSERT_TRUE(stbi_write_jpg((dir / "flat.jpg").c_str(), w, h, 3, rgb.data(), 95));

  const TBitmap picture = LoadPicture(dir / "flat.jpg");
  ASSERT_EQ(picture.Width(), w);
  ASSERT_EQ(picture.Height(), h);
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::int32_t x = 0; x < w; ++x) {
      const std::uint32_t p = picture.Pixel(x, y);
      // Red is the top byte of the 24-bit word and blue the lowest, the reverse of a BMP's byte
      // order.
      EXPECT_NEAR(static_cast<int>(p >> 16 & 0xFF), 250, 4);
      EXPECT_NEAR(static_cast<int>(p >> 8 & 0xFF), 128, 4);
      EXPECT_NEAR(static_cast<int>(p & 0xFF), 10, 4);
    }
  }
}

TEST(LoadPictureTest, GreyAndTransparentPixelsBecomeOpaqueColour) {
  const TTempDir dir;
  const unsigned char grey[] = {0, 128, 255};
  // One channel per pixel: the loader has to spread each grey value over red, green and blue, so
  // 128 becomes 0x808080.
  ASSERT_TRUE(stbi_write_png((dir / "grey.png").c_str(), 3, 1, 1, grey, 0));
  const TBitmap g = LoadPicture(dir / "grey.png");
  EXPECT_EQ(g.Pixel(0, 0), 0x000000u);
  EXPECT_EQ(g.Pixel(1, 0), 0x808080u);
  EXPECT_EQ(g.Pixel(2, 0), 0xFFFFFFu);

  // Opaque, half and fully transparent: blended over black.
  const unsigned char rgba[] = {200, 100, 50, 255, 200, 100, 50, 128, 200, 100, 50, 0};
  ASSERT_TRUE(stbi_write_png((dir / "alpha.png").c_str(), 3, 1, 4, rgba, 0));
  const TBitmap a = LoadPicture(dir / "alpha.png");
  EXPECT_EQ(a.Pixel(0, 0), 0xC86432u);
  // Rounding down and rounding to nearest agree here: 100, 50 and 25 are 0x64, 0x32 and 0x19.
  EXPECT_EQ(a.Pixel(1, 0), 0x643219u);  // 200*128/255 = 100.4, 50.2, 25.1
  EXPECT_EQ(a.Pixel(2, 0), 0x000000u);
}

// The PNG's IHDR width and height, big-endian at bytes 16 and 20.
std::string WithPngSize(std::string png, std::uint32_t w, std::uint32_t h) {
  // The offsets follow from the 8 signature bytes and the chunk's 4-byte length and 4-byte type.
  // The chunk's CRC is not recomputed, so the cases built with this also expect the size to be
  // reported ahead of any checksum error. A width of 16384 is stored as 00 00 40 00.
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = static_cast<char>(w >> (24 - 8 * i));
    png[20 + i] = static_cast<char>(h >> (24 - 8 * i));
  }
  return png;
}

// The BMP's width and height, little-endian at bytes 18 and 22.
std::string WithBmpSize(std::string bmp, std::int32_t w, std::int32_t h) {
  // The fields follow the 14-byte file header and the 4-byte header size. Converting to unsigned
  // first gives a negative height its two's complement bytes: -100000 is 0xFFFE7960, stored as 60
  // 79 FE FF.
  for (int i = 0; i < 4; ++i) {
    bmp[18 + i] = static_cast<char>(static_cast<std::uint32_t>(w) >> (8 * i));
    bmp[22 + i] = static_cast<char>(static_cast<std::uint32_t>(h) >> (8 * i));
  }
  return bmp;
}

// The BMP's file size field, little-endian at byte 2; 0 is allowed.
std::string WithBmpFileSize(std::string bmp, std::uint32_t size) {
  // Used with 0 on a file that has also lost its last three bytes: with no stated size to compare,
  // the loss must be noticed from the rows themselves.
  for (int i = 0; i < 4; ++i) bmp[2 + i] = static_cast<char>(size >> (8 * i));
  return bmp;
}

TEST(LoadPictureTest, UnusableFilesThrowOneLineNamingTheFile) {
  const TTempDir dir;
  // 40 pixels at 24 bits are 120 bytes, a row without padding, so the three bytes cut from the
  // BMP's end below are pixels and not filler.
  WriteTestPicture(dir / "good.png", 40, 30);
  WriteTestPicture(dir / "good.bmp", 40, 30);
  WriteTestPicture(dir / "good.jpg", 40, 30);
  const std::string png = ReadBytes(dir / "good.png");
  const std::string bmp = ReadBytes(dir / "good.bmp");
  const std::string jpg = ReadBytes(dir / "good.jpg");
  std::string jpg_huge = jpg;  // SOF0: FF C0, length, precision, height, width
  // The marker takes 2 bytes, the length 2 and the precision 1, which puts the height and width at
  // offset 5.
  const std::size_t sof = jpg_huge.find("\xFF\xC0");
  // Fatal, because npos + 5 wraps round to 4 and the replace would quietly overwrite the start of
  // the file instead.
  ASSERT_NE(sof, std::string::npos);
  jpg_huge.replace(sof + 5, 4, "\x4E\x20\x4E\x20");  // 20000 x 20000

  // Both sides of 5000 x 5001 are within 16383, yet its 25,005,000 pixels are refused, so the area
  // has a limit of its own. 100000 x 100000 is ten thousand million pixels, a product that does
  // not fit in 32 bits. The BMP of height -100000 is reported with a positive height, as the sign
  // tells just the order of its rows.
  const struct {
    const char* name;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"empty.png", "", "is empty"},
      {"notes.png", "just some text\n", "is not a PNG, JPEG or BMP file"},
      {"gif.gif", "GIF89a\x01\x00\x01\x00", "is not a PNG, JPEG or BMP file"},
      {"truncated.png", png.substr(0, png.size() / 2), "is a damaged or unsupported PNG file"},
      {"header-only.png", png.substr(0, 12), "is a damaged or unsupported PNG file"},
      {"truncated.jpg", jpg.substr(0, jpg.size() / 2), "is a damaged or unsupported JPEG file"},
      {"header-only.bmp", bmp.substr(0, 20), "is a damaged or unsupported BMP file"},
      {"truncated.bmp", bmp.substr(0, bmp.size() - 3), "is a damaged or unsupported BMP file"},
      {"wide.png", WithPngSize(png, 16384, 1), "is 16384 x 1 pixels; pictures may be up to 16383"},
      {"many.png", WithPngSize(png, 5000, 5001), "is 5000 x 5001 pixels"},
      {"absurd.png", WithPngSize(png, 100000, 100000), "is 100000 x 100000 pixels"},
      {"absurd.bmp", WithBmpSize(bmp, 100000, -100000), "is 100000 x 100000 pixels"},
      {"absurd.jpg", jpg_huge, "is 20000 x 20000 pixels"},
      {"zero-wide.png", WithPngSize(png, 0, 30), "is 0 x 30 pixels, so it holds no picture"},
      {"zero-high.png", WithPngSize(png, 40, 0), "is 40 x 0 pixels, so it holds no picture"},
      {"zero-high.bmp", WithBmpSize(bmp, 40, 0), "is 40 x 0 pixels, so it holds no picture"},
      {"bmp-size-field-zero.bmp", WithBmpFileSize(bmp.substr(0, bmp.size() - 3), 0),
       "is a damaged or unsupported BMP file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(dir / c.name, c.bytes);
    try {
      LoadPicture(dir / c.name);
      ADD_FAILURE() << "no error";
    } catch (const TPictureError& e) {
      const std::string message = e.what();
      // The path must appear whole and in quotes, so the user can tell which file is meant.
      EXPECT_NE(message.find("'" + (dir / c.name).string() + "'"), std::string::npos) << message;
      EXPECT_NE(message.find(c.message), std::string::npos) << message;
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
  }
}

// Built from a list of characters, so zero bytes are kept. 13, the length of an IHDR, becomes 00
// 00 00 0D.
std::string Be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// The CRC covers the type and the data, while the length counts the data alone. A chunk is thus 12
// bytes longer than its data, and IEND, which has none, declares a length of 0.
std::string PngChunk(const std::string& type, const std::string& data) {
  const std::string body = type + data;
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
  return Be32(static_cast<std::uint32_t>(data.size())) + body + Be32(crc);
}

// An 8-bit RGB PNG declaring width x height whose image data is `inflated`
// zero bytes, compressed by zlib.
std::string ZeroPng(std::uint32_t width, std::uint32_t height, std::size_t inflated) {
  // Zero bytes make valid rows for any size: filter type 0 followed by black pixels.
  const std::vector<Bytef> zeros(inflated);
  // compress2 needs room for the worst case and then sets size to what it used, which is why the
  // string is cut to size afterwards; bytes left over would end up in the IDAT chunk.
  uLongf size = compressBound(static_cast<uLong>(inflated));
  std::string zlib(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(zlib.data()), &size, zeros.data(),
                      static_cast<uLong>(inflated), 9),
            Z_OK);
  zlib.resize(size);
  // Width and height, then depth 8, colour type 2 for RGB, and zeros for compression, filter and
  // interlacing. The explicit length 5 is needed because a plain C string would end at the first
  // of the zeros.
  const std::string header = Be32(width) + Be32(height) + std::string("\x08\x02\x00\x00\x00", 5);
  return "\x89PNG\r\n\x1a\n" + PngChunk("IHDR", header) + PngChunk("IDAT", zlib) +
         PngChunk("IEND", "");
}

TEST(LoadPictureTest, APngWhoseDataInflatesFarPastItsRowsIsDamaged) {
  const TTempDir dir;
  // 86 x 1 RGB: one filter byte and 258 bytes of pixels, exactly.
  WriteBytes(dir / "exact.png", ZeroPng(86, 1, 1 + 86 * 3));
  // Data that fills the rows to the last byte must still load, which guards against a limit that
  // is one byte too tight.
  const TBitmap exact = LoadPicture(dir / "exact.png");
  ASSERT_EQ(exact.Width(), 86);
  EXPECT_EQ(exact.Pixel(85, 0), 0x000000u);

  // A quarter megabyte declaring 100 x 100 (30,100 bytes of rows) that
  // inflates to 41 MB.
  WriteBytes(dir / "bomb.png", ZeroPng(100, 100, 41'000'000));
  // The file has to be small for the test to mean anything: it is what the data inflates to that
  // must be refused, not the size on disk.
  ASSERT_LT(ReadBytes(dir / "bomb.png").size(), 300'000u);
  try {
    LoadPicture(dir / "bomb.png");
    ADD_FAILURE() << "the bomb was decoded";
  } catch (const TPictureError& e) {
    EXPECT_NE(std::string(e.what()).find("is a damaged or unsupported PNG file"), std::string::npos)
        << e.what();
  }
}

TEST(LoadPictureTest, MissingAndUnreadablePathsSayWhy) {
  const TTempDir dir;
  struct Case {
    std::filesystem::path path;
    const char* message;
  };
  // These are just names for now. The pipe and the oversized file are made further down, before
  // the loop loads anything.
  std::vector<Case> cases = {
      {dir / "missing.png", "cannot open '"},
      {dir / "no-such-dir" / "x.png", "No such file or directory"},
      {dir.path(), "is a directory"},
      {"/dev/null", "'/dev/null' is a device, not a picture file"},
      {dir / "fifo.png", "fifo.png' is a pipe, not a picture file"},
  };
  // Sparse: no disk space taken.
  WriteBytes(dir / "huge.bmp", "BM");
  // 513 MiB is one above the limit. The file starts with a BMP's signature, so its size is what
  // rules it out.
  std::filesystem::resize_file(dir / "huge.bmp", std::uintmax_t{513} << 20);
  cases.push_back({dir / "huge.bmp", "huge.bmp' is 513 MiB; picture files may be up to 512 MiB"});
  // Nobody writes into it: a loader that opened it to read would wait forever.
  ASSERT_EQ(mkfifo((dir / "fifo.png").c_str(), 0644), 0);
  if (geteuid() != 0) {  // root reads every file
    WriteTestPicture(dir / "locked.png", 4, 4);
    // Without read permission the open itself fails, and the system's own reason must reach the
    // message.
    std::filesystem::permissions(dir / "locked.png", std::filesystem::perms::none);
    cases.push_back({dir / "locked.png", "Permission denied"});
  }
  for (const auto& c : cases) {
    try {
      LoadPicture(c.path);
      ADD_FAILURE() << c.path << ": no error";
    } catch (const TPictureError& e) {
      // A fragment is enough here, as the rest of the text holds the temporary folder's path.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// The files that once got in, each refused as damaged. They are loaded in a
// row, a good BMP between each two, as the program that crashed did.
TEST(LoadPictureTest, HostileFilesAreRefusedAsDamaged) {
  const TTempDir dir;
  WriteTestPicture(dir / "good.bmp", 5, 3);
  const struct {
    const char* file;
    const char* message;
  } cases[] = {
      {"dht-counts-cut.jpg", "is a damaged or unsupported JPEG file"},
      {"dht-counts-over-256.jpg", "is a damaged or unsupported JPEG file"},
      {"stale-tables.jpg", "is a damaged or unsupported JPEG file"},
      {"bmp-header-only-5000.bmp", "is a damaged or unsupported BMP file"},
      {"bmp-half-the-rows.bmp", "is a damaged or unsupported BMP file"},
      {"bmp-rle8.bmp", "is a damaged or unsupported BMP file"},
      {"bmp-index-past-palette.bmp", "is a damaged or unsupported BMP file"},
      {"bmp-zero-wide.bmp", "is 0 x 30 pixels, so it holds no picture"},
  };
  // The second round loads the same files after all the others have been through, so that anything
  // a decoder keeps from one call to the next has a chance to show.
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      const std::filesystem::path path = std::filesystem::path(PONDREL_TEST_PICTURES) / c.file;
      SCOPED_TRACE(c.file);
      try {
        LoadPicture(path);
        ADD_FAILURE() << "no error";
      } catch (const TPictureError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("'" + path.string() + "'"), std::string::npos) << message;
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
      }
      // The last pixel of the 5 x 3 picture: a good file must still decode fully right after a
      // refused one.
      EXPECT_EQ(LoadPicture(dir / "good.bmp").Pixel(4, 2), testing::TestWord(4, 2));
    }
  }
}

// Every kind of uncompressed BMP, 3 x 2 (1-bit: its two colours), each
// laid out field by field.
TEST(LoadPictureTest, BmpKindsComeBackAsStored) {
  // Red, green and blue on the top row, then white, black and grey on the bottom row.
  const std::vector<std::uint32_t> six = {0xFF0000, 0x00FF00, 0x0000FF,
                                          0xFFFFFF, 0x000000, 0x808080};
  using testing::TBmpLayout;
  // Rows are listed top first, whichever way the file stores them. At 24 bits a pixel is blue,
  // green, red, so 00 00 FF is red. At 4 bits the high half comes first: 01 20 holds indices 0, 1,
  // 2 and a filler. At 1 bit A0 starts with bits 1, 0, 1, which pick blue, red, blue. At 16 bits
  // 0x7C00, stored as 00 7C, is full red. The rows carry explicit lengths since many contain zero
  // bytes.
  const struct {
    const char* kind;
    TBmpLayout layout;
    std::vector<std::uint32_t> words;
  } cases[] = {
      {"24-bit",
       {.width = 3,
        .height = 2,
        .rows = {{"\x00\x00\xFF\x00\xFF\x00\xFF\x00\x00", 9},
                 {"\xFF\xFF\xFF\x00\x00\x00\x80\x80\x80", 9}}},
       six},
      {"24-bit top-down",
       {.width = 3,
        .height = -2,
        .rows = {{"\x00\x00\xFF\x00\xFF\x00\xFF\x00\x00", 9},
                 {"\xFF\xFF\xFF\x00\x00\x00\x80\x80\x80", 9}}},
       six},
      {"8-bit, 6 colours",
       {.width = 3,
        .height = 2,
        .bits = 8,
        .colours_used = 6,
        .palette = six,
        .rows = {{"\x00\x01\x02", 3}, {"\x03\x04\x05", 3}}},
       six},
      {"8-bit, OS/2 header",
       {.header_bytes = 12,
        .width = 3,
        .height = 2,
        .bits = 8,
        .palette = six,
        .rows = {{"\x00\x01\x02", 3}, {"\x03\x04\x05", 3}}},
       six},
      {"4-bit",
       {.width = 3,
        .height = 2,
        .bits = 4,
        .colours_used = 6,
        .palette = six,
        .rows = {{"\x01\x20", 2}, {"\x34\x50", 2}}},
       six},
      {"1-bit",
       {.width = 3,
        .height = 2,
        .bits = 1,
        .palette = {0xFF0000, 0x0000FF},
        .rows = {{"\xA0", 1}, {"\x40", 1}}},
       {0x0000FF, 0xFF0000, 0x0000FF, 0xFF0000, 0x0000FF, 0xFF0000}},
      {"16-bit 5-5-5",
       {.width = 3,
        .height = 2,
        .bits = 16,
        .rows = {{"\x00\x7C\xE0\x03\x1F\x00", 6}, {"\xFF\x7F\x00\x00\x10\x42", 6}}},
       {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x000000, 0x838383}},  // 16 of 31: 131
      {"16-bit 5-6-5 masks after the header",
       {.width = 3,
        .height = 2,
        .bits = 16,
        .compression = 3,
        .masks = {0xF800, 0x07E0, 0x001F},
        .rows = {{"\x00\xF8\xE0\x07\x1F\x00", 6}, {"\xFF\xFF\x00\x00\x10\x84", 6}}},
       {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x000000, 0x838183}},  // 32 of 63: 129
      {"32-bit, alpha mask in a version 5 header",
       {.header_bytes = 124,
        .width = 3,
        .height = 2,
        .bits = 32,
        .compression = 3,
        .masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000},
        .rows = {{"\x00\x00\xFF\xFF\x00\xFF\x00\x80\xFF\x00\x00\x00", 12},
                 {"\xFF\xFF\xFF\xFF\x00\x00\x00\xFF\x80\x80\x80\xFF", 12}}},
       {0xFF0000, 0x008000, 0x000000, 0xFFFFFF, 0x000000, 0x808080}},  // over black
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // Kept in a named variable because DecodePicture is handed a pointer into it and a size, not a
    // copy.
    const std::string bytes = testing::BmpBytes(c.layout);
    const TBitmap picture =
        DecodePicture({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, c.kind);
    ASSERT_EQ(picture.Width(), 3);
    ASSERT_EQ(picture.Height(), 2);
    // All six pixels are compared at once, so swapped rows, swapped channels and misread padding
    // would all show.
    EXPECT_EQ(testing::Words(picture), c.words);
  }
}

TEST(LoadPictureTest, PngKindsComeBackAsStored) {
  using testing::TPngSettings;
  const TBitmap test_picture = TestPicture(37, 19);
  const std::vector<std::uint8_t> rgb = testing::Rgb(test_picture);
  // Interlacing works on 8 x 8 blocks, and neither 37 nor 19 is a multiple of 8, so the right and
  // bottom blocks are incomplete.
  const std::string interlaced =
      testing::PngBytes({.width = 37, .height = 19, .interlaced = true}, rgb);
  const TBitmap from_interlaced = DecodePicture(
      {reinterpret_cast<const std::uint8_t*>(interlaced.data()), interlaced.size()}, "interlaced");
  ExpectSamePixels(from_interlaced, test_picture);

  // A colour profile that libpng would find fault with (it is no ICC
  // profile at all) is skipped, as every ancillary chunk but tRNS is.
  std::string profiled = testing::PngBytes({.width = 37, .height = 19}, rgb);
  // Offset 33 is just past the 8-byte signature and the 25-byte IHDR chunk, ahead of the image
  // data. PngChunk gives the chunk a correct CRC, which leaves its content as the sole thing wrong
  // with it. The two zeros end the profile's name and give its compression method.
  profiled.insert(33, PngChunk("iCCP", std::string("icc\0\0", 5) + "not a profile"));
  const TBitmap from_profiled = DecodePicture(
      {reinterpret_cast<const std::uint8_t*>(profiled.data()), profiled.size()}, "profiled");
  ExpectSamePixels(from_profiled, test_picture);

  // The palette has three colours but two alphas, so the third colour stays opaque, while green at
  // alpha 128 over black becomes 0x80. The 2-bit values 0 to 3 in the single byte are spread over
  // the full range in steps of 85, or 0x55.
  const struct {
    const char* kind;
    TPngSettings settings;
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint32_t> words;
  } cases[] = {
      {"palette with transparency",
       {.width = 3,
        .colour_type = PNG_COLOR_TYPE_PALETTE,
        .palette = {255, 0, 0, 0, 255, 0, 0, 0, 255},
        .alphas = {255, 128}},
       {0, 1, 2},
       {0xFF0000, 0x008000, 0x0000FF}},
      {"16-bit RGB",  // channels little-endian here; the top byte counts
       {.width = 2, .bit_depth = 16},
       {0xFF, 0xFF, 0, 0, 0, 0, 0x00, 0x80, 0x00, 0x80, 0xFF, 0x80},
       {0xFF0000, 0x808080}},
      {"2-bit grey",
       {.width = 4, .colour_type = PNG_COLOR_TYPE_GRAY, .bit_depth = 2},
       {0b00011011},
       {0x000000, 0x555555, 0xAAAAAA, 0xFFFFFF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string bytes = testing::PngBytes(c.settings, c.pixels);
    const TBitmap picture =
        DecodePicture({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, c.kind);
    EXPECT_EQ(testing::Words(picture), c.words);
  }
}

std::uint32_t Channel(std::uint32_t word, int shift) { return word >> shift & 0xFF; }

// Compares channel by channel: a difference between whole words would weigh red 65536 times as
// much as blue. A failure prints both words in hex.
void ExpectNearColour(std::uint32_t got, std::uint32_t want, int tolerance) {
  for (int shift : {16, 8, 0})
    EXPECT_NEAR(static_cast<int>(Channel(got, shift)), static_cast<int>(Channel(want, shift)),
                tolerance)
        << std::hex << got << " for " << want;
}

TEST(LoadPictureTest, JpegKindsKeepTheirColours) {
  using testing::TJpegSettings;
  // The pixel has as many bytes as the case has components: one for grey, three for RGB, four for
  // CMYK.
  const auto flat = [](std::initializer_list<std::uint8_t> pixel) {
    std::vector<std::uint8_t> pixels;
    for (int i = 0; i < 16 * 16; ++i) pixels.insert(pixels.end(), pixel);
    return pixels;
  };
  const struct {
    const char* kind;
    TJpegSettings settings;
    std::vector<std::uint8_t> pixels;
    std::uint32_t word;
  } cases[] = {
      {"grey",
       {.width = 16, .height = 16, .components = 1, .space = JCS_GRAYSCALE},
       flat({100}),
       0x646464},
      {"progressive",
       {.width = 16, .height = 16, .progressive = true},
       flat({250, 128, 10}),
       0xFA800A},
      // Adobe's CMYK is stored inverted: 255 is no ink. Magenta and yellow make red.
      {"CMYK",
       {.width = 16, .height = 16, .components = 4, .space = JCS_CMYK},
       flat({255, 0, 0, 255}),
       0xFF0000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string bytes = testing::JpegBytes(c.settings, c.pixels);
    const TBitmap picture =
        DecodePicture({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, c.kind);
    ASSERT_EQ(picture.Width(), 16);
    // The two corners lie in different 8 x 8 blocks, the first and the last of the 16 x 16
    // picture.
    ExpectNearColour(picture.Pixel(0, 0), c.word, 4);
    ExpectNearColour(picture.Pixel(15, 15), c.word, 4);
  }
}

// A grey JPEG of 8 x 8 pixels whose scans send each AC coefficient alone,
// in `refinements` + 1 passes: 1 + 63 * (refinements + 1) scans, all legal.
std::string JpegOfManyScans(int refinements) {
  // The fields are the number of components, their indices, the first and last coefficient, and
  // the previous and present bit position. This first scan sends the DC coefficient at full
  // precision; a progressive JPEG may not mix it with AC coefficients.
  std::vector<jpeg_scan_info> scans = {{1, {0}, 0, 0, 0, 0}};
  for (int k = 1; k < 64; ++k) {
    // The first pass leaves out the lowest `refinements` bits of coefficient k. The passes after
    // it add one bit each, from position refinements - 1 down to 0, so the last leaves the
    // coefficient complete.
    scans.push_back({1, {0}, k, k, 0, refinements});
    for (int bit = refinements; bit > 0; --bit) scans.push_back({1, {0}, k, k, bit, bit - 1});
  }
  std::vector<std::uint8_t> pixels(64);
  // A ramp from 0 to 252, which fits a byte without wrapping.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 4);
  return testing::JpegBytes(
      {.width = 8, .height = 8, .components = 1, .space = JCS_GRAYSCALE, .scans = scans}, pixels);
}

TEST(LoadPictureTest, AJpegOfMoreScansThanAnyEncoderWritesIsDamaged) {
  // 1 + 63 * 6 = 379. This many must still decode, so the limit lies somewhere from here up to 630
  // scans.
  const std::string many = JpegOfManyScans(5);  // 379 scans
  EXPECT_EQ(
      DecodePicture({reinterpret_cast<const std::uint8_t*>(many.data()), many.size()}, "379 scans")
          .Width(),
      8);
  // 1 + 63 * 10 = 631.
  const std::string too_many = JpegOfManyScans(9);  // 631 scans
  try {
    DecodePicture({reinterpret_cast<const std::uint8_t*>(too_many.data()), too_many.size()},
                  "631 scans");
    ADD_FAILURE() << "631 scans were decoded";
  } catch (const TPictureError& e) {
    EXPECT_NE(std::string(e.what()).find("'631 scans' is a damaged or unsupported JPEG file"),
              std::string::npos)
        << e.what();
  }
}

// A picture 64 x 32 of eight 16 x 16 squares, A to H, as stored:
//   A B C D
//   E F G H
// shown as each EXIF orientation says, square by square (worked out from
// the tag's definition: where the stored first row and column are shown),
// from a JPEG's APP1 segment and from a PNG's eXIf chunk alike.
TEST(LoadPictureTest, ExifOrientationIsAppliedToJpegAndPng) {
  // In the order A to H, so that a square's letter minus 'A' is its index.
  const std::array<std::uint32_t, 8> colours = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00,
                                                0x00FFFF, 0xFF00FF, 0xFFFFFF, 0x000000};
  // The PNG's squares are partly transparent, each its own way, so that
  // they must come out blended over black whichever way the picture stands.
  std::vector<std::uint8_t> rgb, rgba;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 64; ++x) {
      // Four squares to a row: pixel (40, 20) gives 1 * 4 + 2 = 6, square G.
      const int square = (y / 16) * 4 + x / 16;
      for (int shift : {16, 8, 0}) {
        rgb.push_back(static_cast<std::uint8_t>(Channel(colours[square], shift)));
        rgba.push_back(static_cast<std::uint8_t>(Channel(colours[square], shift)));
      }
      // From 255 for A down to 80 for H. Blended over black, the eight colours stay different from
      // one another, which the check for distinct squares below relies on.
      rgba.push_back(static_cast<std::uint8_t>(255 - 25 * square));
    }
  }
  const auto decode = [](const std::string& bytes) {
    return DecodePicture({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()},
                         "photo");
  };
  // Takes the EXIF data by value and moves it into the settings. The pixels are captured by
  // reference and are complete by now.
  const auto jpeg = [&](std::vector<std::uint8_t> exif) {
    return decode(testing::JpegBytes(
        {.width = 64, .height = 32, .quality = 100, .exif = std::move(exif)}, rgb));
  };
  const auto png = [&](std::vector<std::uint8_t> exif) {
    return decode(testing::PngBytes(
        {.width = 64, .height = 32, .colour_type = PNG_COLOR_TYPE_RGBA, .exif = std::move(exif)},
        rgba));
  };
  // std::function gives the two lambdas, whose types differ, one type to be stored under.
  const struct {
    const char* format;
    std::function<TBitmap(std::vector<std::uint8_t>)> picture;
  } formats[] = {{"JPEG", jpeg}, {"PNG", png}};

  // A slash ends a row and the letters name stored squares. Orientation 6, \"EA/FB/GC/HD\", is the
  // stored picture turned a quarter clockwise: its first column, read upwards, becomes the top
  // row.
  const struct {
    int orientation;
    const char* shown;  // rows of squares, top to bottom
  } cases[] = {
      {0, "ABCD/EFGH"},  // out of range: as stored
      {1, "ABCD/EFGH"},   {2, "DCBA/HGFE"},   {3, "HGFE/DCBA"},
      {4, "EFGH/ABCD"},   {5, "AE/BF/CG/DH"}, {6, "EA/FB/GC/HD"},
      {7, "HD/GC/FB/EA"}, {8, "DH/CG/BF/AE"}, {9, "ABCD/EFGH"},  // out of range
  };
  // Checked against the true colours once, loosely, because the loop below compares decoded
  // pictures with each other and would not notice a colour that is wrong in all of them.
  const TBitmap plain = jpeg({});
  for (int i = 0; i < 8; ++i)  // the JPEG keeps its colours
    ExpectNearColour(plain.Pixel((i % 4) * 16 + 8, (i / 4) * 16 + 8), colours[i], 24);
  for (const auto& format : formats) {
    // The stored squares, as the picture without EXIF shows them.
    const TBitmap stored = format.picture({});
    ASSERT_EQ(stored.Width(), 64);
    ASSERT_EQ(stored.Height(), 32);
    // Reads the middle of the square, away from edges where JPEG mixes neighbouring colours. 'G'
    // is 6, column 2 and row 1, so its pixel is (40, 24).
    const auto stored_colour = [&](char square) {
      const int i = square - 'A';
      return stored.Pixel((i % 4) * 16 + 8, (i / 4) * 16 + 8);
    };
    // If two squares had the same colour, swapping them would go unseen.
    std::set<std::uint32_t> distinct;
    for (char square = 'A'; square <= 'H'; ++square) distinct.insert(stored_colour(square));
    ASSERT_EQ(distinct.size(), 8u) << "a square out of place shows";
    for (const auto& c : cases) {
      // EXIF data states its own byte order, and the orientation has to be read correctly in both.
      for (ExifByteOrder order : {EXIF_BYTE_ORDER_INTEL, EXIF_BYTE_ORDER_MOTOROLA}) {
        SCOPED_TRACE(std::string(format.format) + ", orientation " +
                     std::to_string(c.orientation) +
                     (order == EXIF_BYTE_ORDER_INTEL ? ", little-endian" : ", big-endian"));
        const TBitmap picture = format.picture(testing::ExifOrientationData(c.orientation, order));
        const std::string shown = c.shown;
        const auto columns = static_cast<std::int32_t>(shown.find('/'));
        // Adding 1 stands for the slash that the last row lacks: \"AE/BF/CG/DH\" has 11 characters
        // and 2 columns, so (11 + 1) / (2 + 1) = 4 rows.
        const auto rows = static_cast<std::int32_t>((shown.size() + 1) / (columns + 1));
        // Orientations 5 to 8 swap the sides: 2 columns and 4 rows make the 64 x 32 picture 32 x
        // 64.
        ASSERT_EQ(picture.Width(), 16 * columns);
        ASSERT_EQ(picture.Height(), 16 * rows);
        for (std::int32_t row = 0; row < rows; ++row) {
          for (std::int32_t column = 0; column < columns; ++column) {
            // A row takes columns + 1 characters with its slash. In \"AE/BF/CG/DH\" row 2, column
            // 1 is character 2 * 3 + 1 = 7, the G.
            const char square = shown[static_cast<std::size_t>(row * (columns + 1) + column)];
            SCOPED_TRACE(std::string("square ") + square);
            // The same decoded pixels, only moved: exactly the stored square's.
            EXPECT_EQ(picture.Pixel(column * 16 + 8, row * 16 + 8), stored_colour(square));
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace pondrel
