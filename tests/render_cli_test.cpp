// pondrel-render run as a user runs it, with fixture pictures made here.
#include <gtest/gtest.h>
#include <stb_image.h>
#include <webp/demux.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "demo/demo_rain.h"
#include "engine/ripple_engine.h"
#include "picture/builtin_picture.h"
#include "tests/test_files.h"
#include "tools/render_options.h"

namespace pondrel {
namespace {

using testing::ReadBytes;
using testing::Rgb;
using testing::Run;
using testing::TestPicture;
using testing::TRun;
using testing::TTempDir;
using testing::WriteBytes;
using testing::WriteTestPicture;

TRun Render(const TTempDir& dir, const std::vector<std::string>& args) {
  return Run(PONDREL_RENDER, args, dir);
}

int Lines(const std::string& text) {
  int lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

// What the renderer promises: the engine at the demo's strength, and on each
// frame the scripted drops in the order given, then one random drop from the
// seed, then DrawImage.
std::vector<std::vector<unsigned char>> EngineFrames(const TBitmap& picture, std::uint32_t seed,
                                                     int frames,
                                                     const std::vector<TScriptedDrop>& drops) {
  TBitmap frame = picture;
  TPondrel water(frame);
  water.SetPuissance(800);
  TDemoRain rain(seed);
  std::vector<std::vector<unsigned char>> rgb;
  for (int f = 1; f <= frames; ++f) {
    for (const TScriptedDrop& d : drops)
      if (d.Frame == f) water.Drop(d.X, d.Y);
    rain.Fall(water);
    water.DrawImage(frame);
    rgb.push_back(Rgb(frame));
  }
  return rgb;
}

std::vector<unsigned char> PngRgb(const std::filesystem::path& path) {
  int w = 0, h = 0, n = 0;
  const std::unique_ptr<stbi_uc, void (*)(void*)> data(stbi_load(path.c_str(), &w, &h, &n, 3),
                                                       stbi_image_free);
  if (!data) return {};
  return {data.get(), data.get() + static_cast<std::size_t>(w) * h * 3};
}

struct TDecodedFrame {
  std::vector<unsigned char> rgb;
  int end_ms;
};

// Every frame of an animated WebP, as the browser would show it.
std::vector<TDecodedFrame> DecodeWebP(const std::string& bytes, WebPAnimInfo& info) {
  const WebPData data{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
  WebPAnimDecoderOptions options;
  WebPAnimDecoderOptionsInit(&options);
  options.color_mode = MODE_RGBA;
  const std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> decoder(
      WebPAnimDecoderNew(&data, &options), WebPAnimDecoderDelete);
  if (!decoder || !WebPAnimDecoderGetInfo(decoder.get(), &info)) return {};
  std::vector<TDecodedFrame> frames;
  while (WebPAnimDecoderHasMoreFrames(decoder.get())) {
    std::uint8_t* rgba = nullptr;
    int end_ms = 0;
    if (!WebPAnimDecoderGetNext(decoder.get(), &rgba, &end_ms)) return {};
    TDecodedFrame frame{{}, end_ms};
    for (std::size_t i = 0; i < std::size_t{info.canvas_width} * info.canvas_height; ++i)
      frame.rgb.insert(frame.rgb.end(), rgba + 4 * i, rgba + 4 * i + 3);
    frames.push_back(std::move(frame));
  }
  return frames;
}

TEST(RenderCliTest, FramesAreWhatTheEngineDrawsForTheSameDrops) {
  const TTempDir dir;
  WriteTestPicture(dir / "pic.png", 48, 36);
  // Two drops on neighbouring cells in one frame: their order shows.
  const std::vector<TScriptedDrop> drops = {{5, 20, 15}, {1, 10, 10}, {5, 21, 15}, {12, 47, 0}};
  const TRun run = Render(dir, {(dir / "pic.png").string(),
                                "--frames",
                                "12",
                                "--fps",
                                "40",
                                "--seed",
                                "77",
                                "--lossless",
                                "-o",
                                (dir / "out.webp").string(),
                                "--png-dir",
                                (dir / "frames").string(),
                                "--drop",
                                "5:20:15",
                                "--drop",
                                "1:10:10",
                                "--drop",
                                "5:21:15",
                                "--drop",
                                "12:47:0"});
  ASSERT_EQ(run.exit_code, 0) << run.err;

  const auto want = EngineFrames(TestPicture(48, 36), 77, 12, drops);
  for (int f = 1; f <= 12; ++f) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%04d.png", f);
    EXPECT_EQ(PngRgb(dir / "frames" / name), want[f - 1]) << name;
  }

  WebPAnimInfo info{};
  const std::vector<TDecodedFrame> frames = DecodeWebP(ReadBytes(dir / "out.webp"), info);
  EXPECT_EQ(info.canvas_width, 48u);
  EXPECT_EQ(info.canvas_height, 36u);
  EXPECT_EQ(info.loop_count, 0u) << "loops forever";
  ASSERT_EQ(frames.size(), 12u);
  for (int f = 0; f < 12; ++f) {
    EXPECT_EQ(frames[f].rgb, want[f]) << "WebP frame " << f + 1;
    EXPECT_EQ(frames[f].end_ms, 25 * (f + 1)) << "40 fps";
  }
  EXPECT_NE(want.front(), want.back()) << "the water moved";
}

TEST(RenderCliTest, WithoutAPictureItRendersTheBuiltInOne) {
  const TTempDir dir;
  const TRun run = Render(dir, {"-n", "3", "--lossless", "-o", (dir / "out.webp").string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  WebPAnimInfo info{};
  const std::vector<TDecodedFrame> frames = DecodeWebP(ReadBytes(dir / "out.webp"), info);
  EXPECT_EQ(info.canvas_width, 435u);
  EXPECT_EQ(info.canvas_height, 503u);
  const auto want = EngineFrames(BuiltinPicture(), 1, 3, {});
  ASSERT_EQ(frames.size(), 3u);
  for (int f = 0; f < 3; ++f) EXPECT_EQ(frames[f].rgb, want[f]) << "frame " << f + 1;
}

TEST(RenderCliTest, SameSeedSameBytesOtherSeedOtherAnimation) {
  const TTempDir dir;
  WriteTestPicture(dir / "pic.bmp", 40, 30);
  const auto render = [&](const char* seed, const char* out) {
    const TRun run = Render(dir, {(dir / "pic.bmp").string(), "-n", "20", "-s", seed, "-o",
                                  (dir / out).string(), "--png-dir", (dir / out).string() + ".d"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return ReadBytes(dir / out);
  };
  const std::string first = render("5", "a.webp");
  const std::string again = render("5", "b.webp");
  const std::string other = render("6", "c.webp");
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.substr(0, 4), "RIFF");
  EXPECT_EQ(first.substr(8, 4), "WEBP");
  EXPECT_EQ(first, again);
  EXPECT_NE(first, other);
  for (int f = 1; f <= 20; ++f) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%04d.png", f);
    EXPECT_EQ(ReadBytes((dir / "a.webp").string() + ".d" + name),
              ReadBytes((dir / "b.webp").string() + ".d" + name));
  }
}

TEST(RenderCliTest, ReportsProgressAndResultInPlainLinesWithoutATerminal) {
  const TTempDir dir;
  WriteTestPicture(dir / "pic.png", 20, 10);
  const TRun run = Render(dir, {(dir / "pic.png").string(), "-n", "40", "-o",
                                (dir / "out.webp").string(), "--fps", "20"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.err.find("pondrel-render: frame 4/40\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("pondrel-render: frame 40/40\n"), std::string::npos) << run.err;
  EXPECT_EQ(Lines(run.err), 10) << run.err;
  EXPECT_EQ(run.err.find('\r'), std::string::npos) << "no bar when not on a terminal";
  EXPECT_NE(
      run.out.find("wrote " + (dir / "out.webp").string() + ": 40 frames of 20 x 10 at 20 fps"),
      std::string::npos)
      << run.out;
}

TEST(RenderCliTest, HelpAndVersion) {
  const TTempDir dir;
  const TRun help = Render(dir, {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out.rfind("Usage: pondrel-render [OPTIONS] [PICTURE]\n", 0), 0u) << help.out;
  EXPECT_TRUE(help.err.empty());
  const TRun version = Render(dir, {"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, std::string("pondrel-render ") + PONDREL_VERSION + "\n");
}

TEST(RenderCliTest, BadCommandLinesAndFilesFailWithOneLineAndWriteNothing) {
  const TTempDir dir;
  WriteTestPicture(dir / "pic.png", 30, 20);
  WriteBytes(dir / "notes.txt", "not a picture");
  WriteBytes(dir / "broken.png", ReadBytes(dir / "pic.png").substr(0, 60));
  const std::string pic = (dir / "pic.png").string();
  const std::string out = (dir / "out.webp").string();
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string message;
  } cases[] = {
      {{pic, "--frames", "many"}, 2, "the frame count must be a whole number"},
      {{pic, "--speed", "3"}, 2, "unknown option '--speed'"},
      {{pic, "--drop", "1:30:5"}, 2, "the drop at (30, 5) is outside the 30 x 20 picture"},
      {{(dir / "missing.png").string()}, 1, "cannot open '" + (dir / "missing.png").string()},
      {{(dir / "notes.txt").string()}, 1, "is not a PNG, JPEG or BMP file"},
      {{(dir / "broken.png").string()}, 1, "is a damaged or unsupported PNG file"},
      {{pic, "-o", (dir / "no-dir" / "out.webp").string()}, 1, "cannot write '"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    if (args.size() == 1 || args[1] != "-o") args.insert(args.end(), {"-o", out});
    const TRun run = Render(dir, args);
    SCOPED_TRACE(args[1]);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.err.rfind("pondrel-render: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(Lines(run.err), 1) << run.err;
    EXPECT_EQ(run.exit_code == 2, run.err.find("--help") != std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

TEST(RenderCliTest, AFailedRenderLeavesTheOldOutputAlone) {
  const TTempDir dir;
  WriteTestPicture(dir / "pic.png", 30, 20);
  WriteBytes(dir / "out.webp", "the previous render");
  WriteBytes(dir / "taken", "a file where the frames should go");
  const TRun run = Render(dir, {(dir / "pic.png").string(), "-o", (dir / "out.webp").string(),
                                "--png-dir", (dir / "taken").string()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("cannot create '" + (dir / "taken").string() + "'"), std::string::npos)
      << run.err;
  EXPECT_EQ(ReadBytes(dir / "out.webp"), "the previous render");
  EXPECT_FALSE(std::filesystem::exists(dir / "out.webp.part"));
}

}  // namespace
}  // namespace pondrel
