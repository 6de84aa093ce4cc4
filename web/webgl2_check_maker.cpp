// Writes the webgl2 kernel's self-check as a JavaScript module, at build time:
//
//   webgl2_check_maker OUTPUT.js
//
// The check is a small scenario (two pictures, drops, round drops of several
// radii, strengths, the drop rule switched, a new picture and calm water, then
// the same cells at scale 3) and the hash of every frame
// this engine draws for it. The browser replays it on the GPU when it lists
// its kernels and leaves webgl2 out on the first frame that differs. The
// scenario is made to touch what a shader can get wrong: drops whose arms
// land on the border, sums of heights beyond 16 bits (the least a mediump
// integer holds), negative slopes whose quarter is not whole, samples
// clamped at every edge and pixels seen through alpha.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "engine/ripple_engine.h"
#include "web/frame_hash.h"

namespace {

using pondrel::TBitmap;

constexpr std::int32_t kWidth = 31, kHeight = 23;
constexpr int kFrames = 64;
// The scaled part: the same cells at this scale, for this many frames.
constexpr std::int32_t kScale = 3;
constexpr int kScaledFrames = 16;

// RGBA bytes of a picture: gradients, a checker and some translucent pixels.
std::vector<std::uint8_t> Picture(int variant, std::int32_t width = kWidth,
                                  std::int32_t height = kHeight) {
  std::vector<std::uint8_t> rgba(4 * static_cast<std::size_t>(width * height));
  std::uint32_t seed = 12345u + static_cast<std::uint32_t>(variant);
  for (std::int32_t y = 0; y < height; ++y)
    for (std::int32_t x = 0; x < width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      std::uint8_t* p = &rgba[4 * static_cast<std::size_t>(y * width + x)];
      p[0] = static_cast<std::uint8_t>(x * 255 / width);
      p[1] = static_cast<std::uint8_t>(((x >> 2) + (y >> 2)) % 2 ? 230 - 90 * variant : 20);
      p[2] = static_cast<std::uint8_t>(seed >> 24);
      p[3] = static_cast<std::uint8_t>((x + y) % 7 == 0 ? seed >> 16 : 255);
    }
  return rgba;
}

struct TCall {
  std::string name;
  std::int32_t a = 0, b = 0;
};

std::vector<TCall> Calls() {
  std::vector<TCall> calls;
  std::uint32_t seed = 99u;
  const auto random = [&seed](std::int32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<std::int32_t>((seed >> 8) % static_cast<std::uint32_t>(n));
  };
  for (int frame = 0; frame < kFrames; ++frame) {
    if (frame == 0) calls.push_back({"strength", 4999});
    // Round drops, one wider than the water, clipped on every side.
    if (frame == 8) calls.push_back({"radius", 3});
    if (frame == 16) calls.push_back({"radius", 64});
    if (frame == 17) calls.push_back({"radius", 2});
    if (frame == 36) calls.push_back({"radius", 9});
    if (frame == 50) calls.push_back({"radius", 0});
    if (frame == 20) calls.push_back({"always-show", 1});
    if (frame == 30) calls.push_back({"picture", 1});
    if (frame == 44) calls.push_back({"strength", 1300});
    if (frame == 48) calls.push_back({"always-show", 0});
    if (frame == 53) calls.push_back({"calm"});
    if (frame == 54) calls.push_back({"picture", 0});
    // A stroke across the middle at full strength, piling up water.
    if (frame < 40) {
      for (std::int32_t dx = 0; dx < 3; ++dx) calls.push_back({"drop", 8 + frame % 15 + dx, 10 + dx % 2});
    }
    calls.push_back({"drop", random(kWidth), random(kHeight)});
    if (frame % 5 == 0) {
      const std::int32_t edges_x[] = {0, 1, kWidth - 2, kWidth - 1, -1, kWidth};
      const std::int32_t edges_y[] = {0, 1, kHeight - 2, kHeight - 1, -1, kHeight};
      calls.push_back({"drop", edges_x[random(6)], edges_y[random(6)]});
    }
    calls.push_back({"frame"});
  }
  return calls;
}

// Round drops of full strength over scaled water, on even frames so that
// each shows, and plus drops at the end.
std::vector<TCall> ScaledCalls() {
  std::vector<TCall> calls = {{"strength", 4999}, {"radius", 4}};
  for (int frame = 0; frame < kScaledFrames; ++frame) {
    if (frame == 10) calls.push_back({"radius", 0});
    if (frame % 2 == 0) calls.push_back({"drop", 2 + frame * 5 % 27, 2 + frame * 7 % 19});
    calls.push_back({"frame"});
  }
  return calls;
}

TBitmap Bitmap(const std::vector<std::uint8_t>& rgba, std::int32_t width = kWidth,
               std::int32_t height = kHeight) {
  TBitmap bitmap(width, height, pondrel::pf32bit);
  pondrel::WritePixelBytes(bitmap, pondrel::TChannelLayout::Rgba, rgba.data(),
                           4 * static_cast<std::size_t>(width));
  return bitmap;
}

// The largest sum of a cell's eight neighbours in `heights`: what the next
// step adds up.
std::int64_t LargestSum(std::span<const std::int32_t> heights) {
  std::int64_t largest = 0;
  for (std::int32_t y = 1; y < kHeight - 1; ++y)
    for (std::int32_t x = 1; x < kWidth - 1; ++x) {
      std::int64_t sum = -std::int64_t{heights[y * kWidth + x]};
      for (std::int32_t dy = -1; dy <= 1; ++dy)
        for (std::int32_t dx = -1; dx <= 1; ++dx) sum += heights[(y + dy) * kWidth + x + dx];
      largest = std::max(largest, sum);
    }
  return largest;
}

void PrintCalls(std::FILE* out, const std::vector<TCall>& calls) {
  for (const TCall& call : calls) {
    if (call.name == "frame" || call.name == "calm")
      std::fprintf(out, "  ['%s'],\n", call.name.c_str());
    else if (call.name == "drop")
      std::fprintf(out, "  ['drop', %d, %d],\n", call.a, call.b);
    else
      std::fprintf(out, "  ['%s', %d],\n", call.name.c_str(), call.a);
  }
}

void PrintHashes(std::FILE* out, const std::vector<std::uint32_t>& hashes) {
  for (const std::uint32_t hash : hashes) std::fprintf(out, "  '%08x',\n", hash);
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  char digits[3];
  for (const std::uint8_t byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", byte);
    text += digits;
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: webgl2_check_maker OUTPUT.js\n");
    return 2;
  }
  const std::vector<std::uint8_t> pictures[] = {Picture(0), Picture(1)};
  const std::vector<TCall> calls = Calls();
  TBitmap frame = Bitmap(pictures[0]);
  pondrel::TPondrel water(frame);
  water.SetKernel(pondrel::TKernel::Plain);
  std::vector<std::uint32_t> hashes;
  std::int64_t largest_sum = 0;
  for (const TCall& call : calls) {
    if (call.name == "drop") water.Drop(call.a, call.b);
    if (call.name == "strength") water.SetPuissance(call.a);
    if (call.name == "radius") water.SetDropRadius(call.a);
    if (call.name == "always-show") water.SetDropsAlwaysShow(call.a != 0);
    if (call.name == "picture") water.SetPicture(Bitmap(pictures[call.a]));
    if (call.name == "calm") water.Calm();
    if (call.name == "frame") {
      water.DrawImage(frame);
      hashes.push_back(pondrel::FrameHash(frame));
      largest_sum = std::max(largest_sum, LargestSum(water.Plane(water.CurrentHeights())));
    }
  }
  // The scaled frames of an engine over black cells, as the web module makes it.
  const std::vector<std::uint8_t> scaled_picture = Picture(2, kScale * kWidth, kScale * kHeight);
  const std::vector<TCall> scaled_calls = ScaledCalls();
  const TBitmap scaled_source = Bitmap(scaled_picture, kScale * kWidth, kScale * kHeight);
  TBitmap scaled_frame(kScale * kWidth, kScale * kHeight, pondrel::pf32bit);
  pondrel::TPondrel scaled(TBitmap(kWidth, kHeight, pondrel::pf32bit));
  scaled.SetKernel(pondrel::TKernel::Plain);
  std::vector<std::uint32_t> scaled_hashes;
  for (const TCall& call : scaled_calls) {
    if (call.name == "drop") scaled.Drop(call.a, call.b);
    if (call.name == "strength") scaled.SetPuissance(call.a);
    if (call.name == "radius") scaled.SetDropRadius(call.a);
    if (call.name == "frame") {
      pondrel::DrawScaledImage(scaled, scaled_source, scaled_frame, kScale);
      scaled_hashes.push_back(pondrel::FrameHash(scaled_frame));
    }
  }
  if (largest_sum <= 32767) {
    std::fprintf(stderr, "webgl2_check_maker: the sums of heights stay within 16 bits (%lld)\n",
                 static_cast<long long>(largest_sum));
    return 1;
  }

  std::FILE* out = std::fopen(argv[1], "w");
  if (!out) {
    std::fprintf(stderr, "webgl2_check_maker: cannot write %s\n", argv[1]);
    return 1;
  }
  std::fprintf(out,
               "// The webgl2 kernel's self-check, written by web/webgl2_check_maker.cpp at build\n"
               "// time: a scenario and the hashes of the frames the C++ engine draws for it.\n"
               "// Sums of neighbours reach %lld.\n",
               static_cast<long long>(largest_sum));
  std::fprintf(out, "export const width = %d;\nexport const height = %d;\n", kWidth, kHeight);
  std::fprintf(out, "// RGBA bytes in hexadecimal.\nexport const pictures = [\n");
  for (const auto& picture : pictures) std::fprintf(out, "  '%s',\n", Hex(picture).c_str());
  std::fprintf(out, "];\nexport const calls = [\n");
  PrintCalls(out, calls);
  std::fprintf(out, "];\n// FrameHash (web/frame_hash.h) of each frame.\nexport const hashes = [\n");
  PrintHashes(out, hashes);
  std::fprintf(out, "];\n");
  std::fprintf(out,
               "// The same cells at a scale, over a picture of the scale's size: its calls and\n"
               "// the hashes of DrawScaledImage's frames.\n"
               "export const scaled = {\n  scale: %d,\n  picture: '%s',\n  calls: [\n",
               kScale, Hex(scaled_picture).c_str());
  PrintCalls(out, scaled_calls);
  std::fprintf(out, "  ],\n  hashes: [\n");
  PrintHashes(out, scaled_hashes);
  std::fprintf(out, "  ],\n};\n");
  return std::fclose(out) == 0 ? 0 : 1;
}
