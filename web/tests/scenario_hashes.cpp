// Runs a scenario on the native engine and prints one hash per frame, for the
// browser tests to compare the web module's frames with:
//
//   scenario_hashes PICTURE.rgba WIDTH HEIGHT KERNEL [SCALE] < SCENARIO
//   scenario_hashes builtin KERNEL < SCENARIO
//
// PICTURE.rgba holds WIDTH x HEIGHT pixels, four bytes each (red, green, blue
// and alpha, seen over black as the web module sees them); "builtin" takes
// the demo's built-in picture.
// KERNEL is a name from pondrel::KernelName.
// SCALE, from 2 to kMaxScale: the frames are DrawScaledImage's over the
// picture, for an engine of WIDTH / SCALE x HEIGHT / SCALE cells made over a
// black picture, as the web module makes it.
// SCENARIO has one call a line: "drop X Y", "drop X Y RADIUS STRENGTH" (a
// drop of that radius and strength, each "-" for the engine's own, ignored
// when either is out of range; the engine's own stay), "strength VALUE",
// "radius R" (SetDropRadius; out of range ignored), "frame",
// "always-show 0|1" (SetDropsAlwaysShow), "calm", "picture FILE" (SetPicture
// with FILE, RGBA bytes of the picture's size), "fresh FILE" (a new engine
// over FILE with the heights, strength, radius, kernel and drop rule of the
// old one: what "picture FILE" gives at an even frame count) or, at scale 1,
// "resize FILE WIDTH HEIGHT DX DY" (a new engine over FILE, WIDTH x HEIGHT,
// with the strength, radius, kernel, drop rule and current plane of the old
// one, each of its height planes holding at (x, y) the old plane's height at
// (x - DX, y - DY), or 0 outside the old engine and on its own border); each
// frame prints its FrameHash (web/frame_hash.h) in hexadecimal.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <stdexcept>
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
  if (argc != 5 && argc != 6) {
    Fail("usage: scenario_hashes PICTURE.rgba WIDTH HEIGHT KERNEL [SCALE] < SCENARIO");
    return std::nullopt;
  }
  const std::int32_t width = std::stoi(argv[2]);
  const std::int32_t height = std::stoi(argv[3]);
  return PictureFile(argv[1], width, height);
}

// A drop option of the scenario: "-" for `own`, else the number.
std::optional<std::int32_t> Option(std::istringstream& call, std::int32_t own) {
  std::string word;
  if (!(call >> word)) return std::nullopt;
  return word == "-" ? own : std::stoi(word);
}

// A drop of radius r and strength p, the engine's own kept: ignored for
// either out of range.
void DropWith(pondrel::TPondrel& water, std::int32_t x, std::int32_t y, std::int32_t r,
              std::int32_t p) {
  if (r < 0 || r > pondrel::kMaxDropRadius || p <= 200 || p >= 5000) return;
  const std::int32_t kept_radius = water.DropRadius(), kept_strength = water.Puissance();
  water.SetDropRadius(r);
  water.SetPuissance(p);
  water.Drop(x, y);
  water.SetDropRadius(kept_radius);
  water.SetPuissance(kept_strength);
}

// The engine over `picture`: over the picture itself at scale 1, else over
// black cells of the scale.
std::unique_ptr<pondrel::TPondrel> Engine(const TBitmap& picture, std::int32_t scale) {
  if (scale == 1) return std::make_unique<pondrel::TPondrel>(picture);
  return std::make_unique<pondrel::TPondrel>(
      TBitmap(picture.Width() / scale, picture.Height() / scale, pondrel::pf32bit));
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<TBitmap> picture = Picture(argc, argv);
  if (!picture) return 1;
  const std::int32_t scale = argc == 6 ? std::stoi(argv[5]) : 1;
  if (scale < 1 || scale > pondrel::kMaxScale || picture->Width() % scale != 0 ||
      picture->Height() % scale != 0) {
    return Fail("the picture is not made of whole cells at scale " + std::to_string(scale));
  }
  // At scale 1 the picture is also the bitmap of each frame.
  TBitmap& bitmap = *picture;
  TBitmap scaled_frame = scale == 1 ? TBitmap() : TBitmap(bitmap.Width(), bitmap.Height(), pondrel::pf32bit);
  const std::string kernel_name = argv[argc == 6 ? 4 : argc - 1];
  auto water = Engine(bitmap, scale);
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
      const std::optional<std::int32_t> r = Option(call, water->DropRadius());
      const std::optional<std::int32_t> p = Option(call, water->Puissance());
      if (r && p)
        DropWith(*water, a, b, *r, *p);
      else
        water->Drop(a, b);
    } else if (name == "strength" && call >> a) {
      water->SetPuissance(a);
    } else if (name == "radius" && call >> a) {
      try {
        water->SetDropRadius(a);
      } catch (const std::invalid_argument&) {
        // The web module ignores a radius out of range.
      }
    } else if (name == "always-show" && call >> a) {
      water->SetDropsAlwaysShow(a != 0);
    } else if (name == "calm") {
      water->Calm();
    } else if ((name == "picture" || name == "fresh") && call >> path) {
      const std::optional<TBitmap> next = PictureFile(path, bitmap.Width(), bitmap.Height());
      if (!next) return 1;
      if (scale != 1 && name == "fresh") return Fail("fresh engines are for scale 1");
      if (scale != 1) {
        bitmap = *next;  // the scaled frames' picture
      } else if (name == "picture") {
        water->SetPicture(*next);
      } else {
        auto fresh = std::make_unique<pondrel::TPondrel>(*next);
        fresh->SetKernel(water->Kernel());
        fresh->SetPuissance(water->Puissance());
        fresh->SetDropRadius(water->DropRadius());
        fresh->SetDropsAlwaysShow(water->DropsAlwaysShow());
        fresh->LoadHeights(pondrel::HeightPlaneA, water->Plane(pondrel::HeightPlaneA));
        fresh->LoadHeights(pondrel::HeightPlaneB, water->Plane(pondrel::HeightPlaneB));
        water = std::move(fresh);
      }
    } else if (name == "resize" && call >> path >> a >> b) {
      if (scale != 1) return Fail("resizes are for scale 1");
      std::int32_t dx = 0, dy = 0;
      call >> dx >> dy;
      std::optional<TBitmap> next = PictureFile(path, a, b);
      if (!next) return 1;
      auto resized = std::make_unique<pondrel::TPondrel>(*next);
      resized->SetKernel(water->Kernel());
      resized->SetPuissance(water->Puissance());
      resized->SetDropRadius(water->DropRadius());
      resized->SetDropsAlwaysShow(water->DropsAlwaysShow());
      // A calm step only turns plane B current.
      if (water->CurrentHeightPlane() == 1) resized->DrawImage(*next);
      for (const pondrel::TPlane plane : {pondrel::HeightPlaneA, pondrel::HeightPlaneB}) {
        const std::span<const std::int32_t> old = water->Plane(plane);
        std::vector<std::int32_t> heights(static_cast<std::size_t>(a) * static_cast<std::size_t>(b));
        for (std::int64_t y = 1; y + 1 < b; ++y)
          for (std::int64_t x = 1; x + 1 < a; ++x) {
            const std::int64_t old_x = x - dx;
            const std::int64_t old_y = y - dy;
            if (old_x >= 0 && old_x < water->Width() && old_y >= 0 && old_y < water->Height())
              heights[static_cast<std::size_t>(y * a + x)] =
                  old[static_cast<std::size_t>(old_y * water->Width() + old_x)];
          }
        resized->LoadHeights(plane, heights);
      }
      water = std::move(resized);
      bitmap = std::move(*next);
    } else if (name == "frame" && scale == 1) {
      water->DrawImage(bitmap);
      std::printf("%08x\n", FrameHash(bitmap));
    } else if (name == "frame") {
      pondrel::DrawScaledImage(*water, bitmap, scaled_frame, scale);
      std::printf("%08x\n", FrameHash(scaled_frame));
    } else if (!name.empty()) {
      return Fail("cannot read the scenario line \"" + line + "\"");
    }
  }
  return 0;
}
