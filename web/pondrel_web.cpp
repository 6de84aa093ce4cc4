// The engine's C interface for the WebAssembly module that web/pondrel.js
// loads. Every call that can fail catches what the engine throws and returns
// 0 (or a null pointer) with the reason in pondrel_web_error(), so a bad input
// never brings the module down.
//
// A water surface is made in two calls, so that the picture is copied into the
// module's memory only once: pondrel_web_new(width, height) reserves its
// bitmap and pondrel_web_pixels() gives the place to write the picture into
// (RGBA bytes, as in an ImageData), then pondrel_web_start() takes the picture
// (composited over black) and builds the engine. Each frame, pondrel_web_draw()
// advances the water one step and leaves the frame as RGBA bytes at
// pondrel_web_frame().
#include <emscripten/emscripten.h>
#include <emscripten/heap.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/ripple_engine.h"

namespace {

using pondrel::TBitmap;
using pondrel::TKernel;
using pondrel::TPondrel;

std::string last_error;

// What a water takes of the module's memory a pixel: the engine's 20 bytes
// (see ripple_engine.h), the bitmap and the RGBA bytes for JavaScript.
constexpr std::size_t kBytesPerPixel = 20 + 4 + 4;
constexpr const char* kTooLarge = "too large for the module's memory";

struct TWebWater {
  TWebWater(std::int32_t width, std::int32_t height)
      : bitmap(width, height, pondrel::pf32bit), rgba(4 * Pixels()) {}

  // `rgba` holds the picture as written by JavaScript; takes it, seen over
  // black, into the bitmap, then builds the engine from the picture.
  void Start() {
    pondrel::WritePixelBytes(bitmap, kOrder, rgba.data(), RowBytes());
    water.emplace(bitmap);
    pondrel::ReadPixelBytes(bitmap, kOrder, rgba.data(), RowBytes());
  }

  void Draw() {
    water->DrawImage(bitmap);
    pondrel::ReadPixelBytes(bitmap, kOrder, rgba.data(), RowBytes());
  }

  std::size_t Pixels() const {
    return static_cast<std::size_t>(bitmap.Width()) * static_cast<std::size_t>(bitmap.Height());
  }
  std::size_t RowBytes() const {
    return static_cast<std::size_t>(bitmap.Width()) * pondrel::BytesPerPixel(kOrder);
  }

  // `next_picture` holds a new picture as written by JavaScript; puts it under
  // the water. The last frame stays in `rgba` until the next Draw, which
  // rewrites the whole bitmap.
  void SetPicture() {
    pondrel::WritePixelBytes(bitmap, kOrder, next_picture.data(), RowBytes());
    water->SetPicture(bitmap);
  }

  static constexpr pondrel::TChannelLayout kOrder =
      pondrel::TChannelLayout::Rgba;  // as in an ImageData
  TBitmap bitmap;                     // the picture, then each frame
  std::optional<TPondrel> water;
  std::vector<std::uint8_t> rgba;  // the picture from JavaScript, then each frame for a canvas
  std::vector<std::uint8_t> next_picture;  // made on the first new picture, then kept
};

// Runs `call`; on a throw keeps its reason and returns false.
template <class Call>
bool Guarded(Call call) {
  try {
    call();
    return true;
  } catch (const std::bad_alloc&) {
    last_error = kTooLarge;
  } catch (const std::length_error&) {
    last_error = kTooLarge;
  } catch (const std::exception& e) {
    last_error = e.what();
  }
  return false;
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE const char* pondrel_web_error() { return last_error.c_str(); }

// Refuses, before allocating anything, a picture that the module's memory
// could not hold even empty; one that fails later (memory taken by other
// waters) gives back all it took to the module's allocator for the next one.
EMSCRIPTEN_KEEPALIVE TWebWater* pondrel_web_new(std::int32_t width, std::int32_t height) {
  if (width > 0 && height > 0 &&
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) >
          emscripten_get_heap_max() / kBytesPerPixel) {
    last_error = kTooLarge;
    return nullptr;
  }
  std::unique_ptr<TWebWater> made;
  if (!Guarded([&] { made = std::make_unique<TWebWater>(width, height); })) return nullptr;
  return made.release();
}

EMSCRIPTEN_KEEPALIVE std::uint8_t* pondrel_web_pixels(TWebWater* water) {
  return water->rgba.data();
}

// Frees `water` when it fails.
EMSCRIPTEN_KEEPALIVE int pondrel_web_start(TWebWater* water) {
  if (Guarded([&] { water->Start(); })) return 1;
  delete water;
  return 0;
}

EMSCRIPTEN_KEEPALIVE void pondrel_web_free(TWebWater* water) { delete water; }

EMSCRIPTEN_KEEPALIVE std::int32_t pondrel_web_width(const TWebWater* water) {
  return water->bitmap.Width();
}

EMSCRIPTEN_KEEPALIVE std::int32_t pondrel_web_height(const TWebWater* water) {
  return water->bitmap.Height();
}

EMSCRIPTEN_KEEPALIVE void pondrel_web_drop(TWebWater* water, std::int32_t x, std::int32_t y) {
  water->water->Drop(x, y);
}

EMSCRIPTEN_KEEPALIVE std::int32_t pondrel_web_puissance(const TWebWater* water) {
  return water->water->Puissance();
}

EMSCRIPTEN_KEEPALIVE void pondrel_web_set_puissance(TWebWater* water, std::int32_t value) {
  water->water->SetPuissance(value);
}

EMSCRIPTEN_KEEPALIVE void pondrel_web_draw(TWebWater* water) { water->Draw(); }

EMSCRIPTEN_KEEPALIVE const std::uint8_t* pondrel_web_frame(const TWebWater* water) {
  return water->rgba.data();
}

// Kernels by their index in pondrel::AvailableKernels().
EMSCRIPTEN_KEEPALIVE std::int32_t pondrel_web_kernel_count() {
  return static_cast<std::int32_t>(pondrel::AvailableKernels().size());
}

EMSCRIPTEN_KEEPALIVE const char* pondrel_web_kernel_name(std::int32_t index) {
  return pondrel::KernelName(pondrel::AvailableKernels()[static_cast<std::size_t>(index)]);
}

EMSCRIPTEN_KEEPALIVE const char* pondrel_web_kernel(const TWebWater* water) {
  return pondrel::KernelName(water->water->Kernel());
}

EMSCRIPTEN_KEEPALIVE int pondrel_web_set_kernel(TWebWater* water, std::int32_t index) {
  return Guarded([&] {
    water->water->SetKernel(pondrel::AvailableKernels()[static_cast<std::size_t>(index)]);
  });
}

EMSCRIPTEN_KEEPALIVE std::int32_t pondrel_web_thread_count(const TWebWater* water) {
  return water->water->ThreadCount();
}

EMSCRIPTEN_KEEPALIVE int pondrel_web_set_thread_count(TWebWater* water, std::int32_t count) {
  return Guarded([&] { water->water->SetThreadCount(count); });
}

// A new picture of the water's size, in two calls as at pondrel_web_new:
// JavaScript writes RGBA bytes at pondrel_web_next_picture(), then
// pondrel_web_set_picture() puts them under the water.
EMSCRIPTEN_KEEPALIVE std::uint8_t* pondrel_web_next_picture(TWebWater* water) {
  if (!Guarded([&] { water->next_picture.resize(water->rgba.size()); })) return nullptr;
  return water->next_picture.data();
}

EMSCRIPTEN_KEEPALIVE void pondrel_web_set_picture(TWebWater* water) { water->SetPicture(); }

EMSCRIPTEN_KEEPALIVE void pondrel_web_calm(TWebWater* water) { water->water->Calm(); }

// Carries the water of `from` into `to`, a water just made over a picture of
// any size, for a water that changes size: the strength, the drop rule, which
// height plane is current, and both height planes, whose cell (x, y) in `to`
// takes the height of cell (x - offset_x, y - offset_y) in `from`, or 0 where
// that cell lies outside `from` or (x, y) on the outermost rows and columns of
// `to`. Heights are moved, never resampled, so every kernel gives the same.
// Returns 0 with the reason in pondrel_web_error() when memory runs out, and
// `to` is then as it was.
EMSCRIPTEN_KEEPALIVE int pondrel_web_carry_water(TWebWater* to, const TWebWater* from,
                                                 std::int32_t offset_x, std::int32_t offset_y) {
  TPondrel& water = *to->water;
  const TPondrel& old = *from->water;
  const std::int64_t width = water.Width();
  const std::int64_t height = water.Height();
  const std::int64_t old_width = old.Width();
  // The inner cells of `to` whose cell in `from` exists, from `begin` up to
  // but not including `end`.
  struct TRange {
    std::int64_t begin, end;
  };
  const auto inner = [](std::int64_t size, std::int64_t old_size, std::int64_t offset) {
    return TRange{std::max<std::int64_t>(1, offset),
                  std::min<std::int64_t>(size - 1, old_size + offset)};
  };
  const TRange columns = inner(width, old_width, offset_x);
  const TRange rows = inner(height, old.Height(), offset_y);
  return Guarded([&] {
    std::vector<std::int32_t> heights(static_cast<std::size_t>(width * height));
    // A new engine has plane A current; one step of its still water makes B
    // current, as in the old one, and leaves both planes zero.
    if (old.CurrentHeightPlane() != water.CurrentHeightPlane()) water.DrawImage(to->bitmap);
    for (const pondrel::TPlane plane : {pondrel::HeightPlaneA, pondrel::HeightPlaneB}) {
      const std::span<const std::int32_t> cells = old.Plane(plane);
      for (std::int64_t y = rows.begin; y < rows.end; ++y) {
        for (std::int64_t x = columns.begin; x < columns.end; ++x) {
          heights[static_cast<std::size_t>(y * width + x)] =
              cells[static_cast<std::size_t>((y - offset_y) * old_width + (x - offset_x))];
        }
      }
      water.LoadHeights(plane, heights);
    }
    water.SetPuissance(old.Puissance());
    water.SetDropsAlwaysShow(old.DropsAlwaysShow());
  });
}

EMSCRIPTEN_KEEPALIVE int pondrel_web_drops_always_show(const TWebWater* water) {
  return water->water->DropsAlwaysShow() ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE void pondrel_web_set_drops_always_show(TWebWater* water, int on) {
  water->water->SetDropsAlwaysShow(on != 0);
}

}  // extern "C"
