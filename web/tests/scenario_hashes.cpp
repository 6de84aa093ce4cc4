// Runs a scenario on the native engine and prints one hash per frame, for the
// browser tests to compare the web module's frames with:
//
//   scenario_hashes PICTURE.rgba WIDTH HEIGHT KERNEL < SCENARIO
//   scenario_hashes builtin KERNEL < SCENARIO
//
// PICTURE.rgba holds WIDTH x HEIGHT pixels, four bytes each (red, green, blue
// and alpha, seen over black as the web module sees them); "builtin" takes
// the demo's built-in picture.
// KERNEL is a name from pondrel::KernelName.
// SCENARIO has one call a line: "drop X Y", "strength VALUE", "frame",
// "always-show 0|1" (SetDropsAlwaysShow), "calm", "picture FILE" (SetPicture
// with FILE, RGBA bytes of the engine's size) or "fresh FILE" (a new engine
// over FILE with the heights, strength, kernel and drop rule of the old one:
// what "picture FILE" gives at an even frame count), "resize FILE WIDTH
// HEIGHT DX DY" (a new engine over FILE, WIDTH x HEIGHT, with the strength,
// kernel, drop rule and current plane of the old one, each of its height
// planes holding at (x, y) the old plane's height at (x - DX, y - DY), or 0
// outside the old engine and on its own border); each frame prints its
// FrameHash (web/frame_hash.h) in hexadecimal.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/ripple_engine.h"
#include "picture/builtin_picture.h"
#include "web/frame_hash.h"

namespace {

using pondrel::FrameHash;
using pondrel::TBitmap;
using pondrel::TKernel;

int Fail(const std::string& message) {
  std::cerr << "scenario_hashes: " << message << "\n";
  return 1;
}

// The width x height RGBA picture in `path`, or an empty bitmap after an
// error message.
std::optional<TBitmap> PictureFile(const std::string& path, std::int32_t width,
                                   std::int32_t height) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<char> rgba{std::istreambuf_iterator<char>(file), {}};
  if (rgba.size() != 4 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    Fail(path + " does not hold WIDTH x HEIGHT RGBA pixels");
    return std::nullopt;
  }
  TBitmap bitmap(width, height, pondrel::pf32bit);
  pondrel::WritePixelBytes(bitmap, pondrel::TChannelLayout::Rgba,
                           reinterpret_cast<const std::uint8_t*>(rgba.data()),
                           4 * static_cast<std::size_t>(width));
  return bitmap;
}

// The picture of the command line, or an empty bitmap after an error message.
std::optional<TBitmap> Picture(int argc, char** argv) {
  if (argc == 3 && argv[1] == std::string("builtin")) return pondrel::BuiltinPicture();
  if (argc != 5) {
    Fail("usage: scenario_hashes PICTURE.rgba WIDTH HEIGHT KERNEL < SCENARIO");
    return std::nullopt;
  }
  const std::int32_t width = std::stoi(argv[2]);
  const std::int32_t height = std::stoi(argv[3]);
  return PictureFile(argv[1], width, height);
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<TBitmap> picture = Picture(argc, argv);
  if (!picture) return 1;
  TBitmap& bitmap = *picture;
  const std::string kernel_name = argv[argc - 1];
  auto water = std::make_unique<pondrel::TPondrel>(bitmap);
  bool known = false;
  for (TKernel kernel : pondrel::AvailableKernels())
    if (kernel_name == pondrel::KernelName(kernel)) {
      water->SetKernel(kernel);
      known = true;
    }
  if (!known) return Fail("no kernel named " + kernel_name + " runs here");

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream call(line);
    std::string name;
    std::int32_t a = 0, b = 0;
    call >> name;
    std::string path;
    if (name == "drop" && call >> a >> b) {
      water->Drop(a, b);
    } else if (name == "strength" && call >> a) {
      water->SetPuissance(a);
    } else if (name == "always-show" && call >> a) {
      water->SetDropsAlwaysShow(a != 0);
    } else if (name == "calm") {
      water->Calm();
    } else if ((name == "picture" || name == "fresh") && call >> path) {
      const std::optional<TBitmap> next = PictureFile(path, bitmap.Width(), bitmap.Height());
      if (!next) return 1;
      if (name == "picture") {
        water->SetPicture(*next);
      } else {
        auto fresh = std::make_unique<pondrel::TPondrel>(*next);
        fresh->SetKernel(water->Kernel());
        fresh->SetPuissance(water->Puissance());
        fresh->SetDropsAlwaysShow(water->DropsAlwaysShow());
        fresh->LoadHeights(pondrel::HeightPlaneA, water->Plane(pondrel::HeightPlaneA));
        fresh->LoadHeights(pondrel::HeightPlaneB, water->Plane(pondrel::HeightPlaneB));
        water = std::move(fresh);
      }
    } else if (name == "resize" && call >> path >> a >> b) {
      std::int32_t dx = 0, dy = 0;
      call >> dx >> dy;
      std::optional<TBitmap> next = PictureFile(path, a, b);
      if (!next) return 1;
      auto resized = std::make_unique<pondrel::TPondrel>(*next);
      resized->SetKernel(water->Kernel());
      resized->SetPuissance(water->Puissance());
      resized->SetDropsAlwaysShow(water->DropsAlwaysShow());
      // A calm step only turns plane B current.
      if (water->CurrentHeightPlane() == 1) resized->DrawImage(*next);
      for (const pondrel::TPlane plane : {pondrel::HeightPlaneA, pondrel::HeightPlaneB}) {
        std::vector<std::int32_t> heights(static_cast<std::size_t>(a) * static_cast<std::size_t>(b));
        for (std::int64_t y = 1; y + 1 < b; ++y)
          for (std::int64_t x = 1; x + 1 < a; ++x) {
            const std::int64_t old_x = x - dx;
            const std::int64_t old_y = y - dy;
            if (old_x >= 0 && old_x < water->Width() && old_y >= 0 && old_y < water->Height())
              heights[static_cast<std::size_t>(y * a + x)] =
                  water->Plane(plane)[static_cast<std::size_t>(old_y * water->Width() + old_x)];
          }
        resized->LoadHeights(plane, heights);
      }
      water = std::move(resized);
      bitmap = std::move(*next);
    } else if (name == "frame") {
      water->DrawImage(bitmap);
      std::printf("%08x\n", FrameHash(bitmap));
    } else if (!name.empty()) {
      return Fail("cannot read the scenario line \"" + line + "\"");
    }
  }
  return 0;
}
