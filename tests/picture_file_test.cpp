#include "picture/picture_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/test_files.h"

namespace pondrel {
namespace {

using testing::ReadBytes;
using testing::TestPicture;
using testing::TTempDir;
using testing::WriteBytes;
using testing::WriteTestPicture;

void ExpectSamePixels(const TBitmap& got, const TBitmap& want) {
  ASSERT_EQ(got.Width(), want.Width());
  ASSERT_EQ(got.Height(), want.Height());
  EXPECT_EQ(got.PixelFormat(), pf24bit);
  for (std::int32_t y = 0; y < want.Height(); ++y)
    for (std::int32_t x = 0; x < want.Width(); ++x)
      ASSERT_EQ(got.Pixel(x, y), want.Pixel(x, y)) << "at (" << x << ", " << y << ")";
}

TEST(LoadPictureTest, LosslessFilesComeBackPixelForPixel) {
  const TTempDir dir;
  for (const char* ext : {".png", ".bmp"}) {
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
  for (int i = 0; i < w * h; ++i) rgb.insert(rgb.end(), {250, 128, 10});
  ASSERT_TRUE(stbi_write_jpg((dir / "flat.jpg").c_str(), w, h, 3, rgb.data(), 95));

  const TBitmap picture = LoadPicture(dir / "flat.jpg");
  ASSERT_EQ(picture.Width(), w);
  ASSERT_EQ(picture.Height(), h);
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::int32_t x = 0; x < w; ++x) {
      const std::uint32_t p = picture.Pixel(x, y);
      EXPECT_NEAR(static_cast<int>(p >> 16 & 0xFF), 250, 4);
      EXPECT_NEAR(static_cast<int>(p >> 8 & 0xFF), 128, 4);
      EXPECT_NEAR(static_cast<int>(p & 0xFF), 10, 4);
    }
  }
}

TEST(LoadPictureTest, GreyAndTransparentPixelsBecomeOpaqueColour) {
  const TTempDir dir;
  const unsigned char grey[] = {0, 128, 255};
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
  EXPECT_EQ(a.Pixel(1, 0), 0x643219u);  // 200*128/255 = 100.4, 50.2, 25.1
  EXPECT_EQ(a.Pixel(2, 0), 0x000000u);
}

// The PNG's IHDR width and height, big-endian at bytes 16 and 20.
std::string WithPngSize(std::string png, std::uint32_t w, std::uint32_t h) {
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = static_cast<char>(w >> (24 - 8 * i));
    png[20 + i] = static_cast<char>(h >> (24 - 8 * i));
  }
  return png;
}

// The BMP's width and height, little-endian at bytes 18 and 22.
std::string WithBmpSize(std::string bmp, std::int32_t w, std::int32_t h) {
  for (int i = 0; i < 4; ++i) {
    bmp[18 + i] = static_cast<char>(static_cast<std::uint32_t>(w) >> (8 * i));
    bmp[22 + i] = static_cast<char>(static_cast<std::uint32_t>(h) >> (8 * i));
  }
  return bmp;
}

TEST(LoadPictureTest, UnusableFilesThrowOneLineNamingTheFile) {
  const TTempDir dir;
  WriteTestPicture(dir / "good.png", 40, 30);
  WriteTestPicture(dir / "good.bmp", 40, 30);
  WriteTestPicture(dir / "good.jpg", 40, 30);
  const std::string png = ReadBytes(dir / "good.png");
  const std::string bmp = ReadBytes(dir / "good.bmp");
  const std::string jpg = ReadBytes(dir / "good.jpg");
  std::string jpg_huge = jpg;  // SOF0: FF C0, length, precision, height, width
  const std::size_t sof = jpg_huge.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  jpg_huge.replace(sof + 5, 4, "\x4E\x20\x4E\x20");  // 20000 x 20000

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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(dir / c.name, c.bytes);
    try {
      LoadPicture(dir / c.name);
      ADD_FAILURE() << "no error";
    } catch (const TPictureError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("'" + (dir / c.name).string() + "'"), std::string::npos) << message;
      EXPECT_NE(message.find(c.message), std::string::npos) << message;
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
  }
}

// CRC-32 of PNG chunks, bit by bit.
std::uint32_t Crc32(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string Be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

std::string PngChunk(const std::string& type, const std::string& data) {
  return Be32(static_cast<std::uint32_t>(data.size())) + type + data + Be32(Crc32(type + data));
}

// An 8-bit RGB PNG declaring width x height whose image data is one zero
// byte and then `copies` back-references of 258 zero bytes each, in one
// fixed-Huffman deflate block: 13 bits for every 258 bytes it inflates to.
std::string ZeroPng(std::uint32_t width, std::uint32_t height, std::uint32_t copies) {
  std::string deflate;
  std::uint32_t bits = 0;
  int count = 0;
  const auto put = [&](std::uint32_t value, int n) {  // least significant bit first
    for (int i = 0; i < n; ++i) {
      bits |= ((value >> i) & 1u) << count;
      if (++count == 8) {
        deflate += static_cast<char>(bits);
        bits = 0;
        count = 0;
      }
    }
  };
  const auto code = [&](std::uint32_t value, int n) {  // Huffman codes go most significant first
    for (int i = n - 1; i >= 0; --i) put(value >> i, 1);
  };
  put(1, 1);         // the last block
  put(1, 2);         // fixed codes
  code(0x30, 8);     // literal 0
  for (std::uint32_t i = 0; i < copies; ++i) {
    code(0xC5, 8);   // length 258
    code(0, 5);      // distance 1
  }
  code(0, 7);        // end of block
  put(0, 7);         // pads the last byte
  const std::uint32_t inflated = 1 + 258 * copies;
  const std::uint32_t adler = (inflated % 65521) << 16 | 1;  // every byte is zero
  const std::string zlib = "\x78\x01" + deflate + Be32(adler);
  const std::string header = Be32(width) + Be32(height) + std::string("\x08\x02\x00\x00\x00", 5);
  return "\x89PNG\r\n\x1a\n" + PngChunk("IHDR", header) + PngChunk("IDAT", zlib) +
         PngChunk("IEND", "");
}

TEST(LoadPictureTest, APngWhoseDataInflatesFarPastItsRowsIsDamaged) {
  const TTempDir dir;
  // 86 x 1 RGB: one filter byte and 258 bytes of pixels, exactly.
  WriteBytes(dir / "exact.png", ZeroPng(86, 1, 1));
  const TBitmap exact = LoadPicture(dir / "exact.png");
  ASSERT_EQ(exact.Width(), 86);
  EXPECT_EQ(exact.Pixel(85, 0), 0x000000u);

  // A quarter megabyte declaring 100 x 100 (30,100 bytes of rows) that
  // inflates to 41 MB.
  WriteBytes(dir / "bomb.png", ZeroPng(100, 100, 160'000));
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
  std::vector<Case> cases = {
      {dir / "missing.png", "cannot open '"},
      {dir / "no-such-dir" / "x.png", "No such file or directory"},
      {dir.path(), "is a directory"},
  };
  if (geteuid() != 0) {  // root reads every file
    WriteTestPicture(dir / "locked.png", 4, 4);
    std::filesystem::permissions(dir / "locked.png", std::filesystem::perms::none);
    cases.push_back({dir / "locked.png", "Permission denied"});
  }
  for (const auto& c : cases) {
    try {
      LoadPicture(c.path);
      ADD_FAILURE() << c.path << ": no error";
    } catch (const TPictureError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace pondrel
