// The engine's C interface for the WebAssembly module that web/pondrel.js
// loads. Every call that can fail catches what the engine throws and returns
// 0 (or a null pointer) with the reason in pondrel_web_error(), so a bad input
// never brings the module down.
//
// A water surface is made in two calls, so that the picture is copied into the
// module's memory only once: pondrel_web_new(width, height, scale) reserves its
// bitmaps and pondrel_web_pixels() gives the place to write the picture into
// (RGBA bytes, as in an ImageData), then pondrel_web_start() takes the picture
// (composited over black) and builds the engine. Each frame, pondrel_web_draw()
// advances the water one step and leaves the frame as RGBA bytes at
// pondrel_web_frame().
//
// At a scale k of 2 or more the picture and the frames are device pixels, k
// times the water's cells each way: the engine runs on the cells (over a black
// picture of their size, since only the scaled render shows a picture) and
// each frame is pondrel::DrawScaledImage's, made by a faster equivalent here.
#include <emscripten/emscripten.h>
#include <emscripten/heap.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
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

// What a water takes of the module's memory: the engine's 20 bytes a cell (see
// ripple_engine.h), then a pixel's bitmap and its RGBA bytes for JavaScript;
// a scaled water also keeps its picture, 4 bytes a pixel.
constexpr std::uint64_t kEngineBytesPerCell = 20;
constexpr std::uint64_t kBytesPerPixel = 4 + 4;
constexpr std::uint64_t kScaledPictureBytesPerPixel = 4;
constexpr const char* kTooLarge = "too large for the module's memory";
constexpr std::uint8_t kBlackRgba[4] = {0, 0, 0, 255};

struct TWebWater {
  // `width` x `height` device pixels, for cells of `scale` x `scale` of them.
  TWebWater(std::int32_t width, std::int32_t height, std::int32_t scale)
      : scale(scale), bitmap(width, height, pondrel::pf32bit), rgba(4 * Pixels()) {}

  // `rgba` holds the picture as written by JavaScript; takes it, seen over
  // black, into the bitmap, then builds the engine.
  void Start() {
    pondrel::WritePixelBytes(bitmap, kOrder, rgba.data(), RowBytes());
    if (scale == 1) {
      water.emplace(bitmap);
    } else {
      // Only the scaled frames show a picture: the engine's own is black.
      water.emplace(TBitmap(bitmap.Width() / scale, bitmap.Height() / scale, pondrel::pf32bit));
      picture.resize(Pixels());
      KeepPicture();
    }
    pondrel::ReadPixelBytes(bitmap, kOrder, rgba.data(), RowBytes());
  }

  // The step, and the frame into `rgba`. At a scale of 2 or more the step's
  // own frame, of cells, goes into the bitmap's top-left corner, unshown.
  void Draw() {
    water->DrawImage(bitmap);
    if (scale == 1)
      pondrel::ReadPixelBytes(bitmap, kOrder, rgba.data(), RowBytes());
    else
      DrawScaled();
  }

  // pondrel::DrawScaledImage's frame (see ripple_engine.h), the shifts taken
  // once a cell: the same pixels, several times as fast as that reference,
  // which the web tests hold it to.
  void DrawScaled() {
    const std::span<const std::int32_t> heights = water->Plane(water->CurrentHeights());
    const auto at = [&](std::int64_t x, std::int64_t y) {
      return std::int64_t{heights[static_cast<std::size_t>(y * columns() + x)]};
    };
    const std::int64_t k = scale, width = bitmap.Width(), height = bitmap.Height();
    std::uint32_t black;
    std::memcpy(&black, kBlackRgba, sizeof black);
    for (std::int64_t Y = 0; Y < height; ++Y) {
      const std::int64_t y = Y / k;
      std::uint8_t* row = rgba.data() + static_cast<std::size_t>(4 * Y * width);
      for (std::int64_t x = 0; x < columns(); ++x) {
        if (x == 0 || y == 0 || x == columns() - 1 || y == rows() - 1) {
          for (std::int64_t X = k * x; X < k * x + k; ++X) std::memcpy(row + 4 * X, &black, 4);
          continue;
        }
        const std::int64_t h = at(x, y);
        // Truncating toward zero, as DrawImage's shifts do.
        const std::int64_t dx = (h - at(x, y + 1)) / 4, dy = (h - at(x + 1, y)) / 4;
        const std::uint32_t* source =
            picture.data() + static_cast<std::size_t>(std::clamp<std::int64_t>(Y + k * dy, 0, height - 1) * width);
        for (std::int64_t X = k * x; X < k * x + k; ++X) {
          std::memcpy(row + 4 * X, &source[std::clamp<std::int64_t>(X + k * dx, 0, width - 1)], 4);
        }
      }
    }
  }

  std::int64_t columns() const { return water->Width(); }
  std::int64_t rows() const { return water->Height(); }
  std::size_t Pixels() const {
    return static_cast<std::size_t>(bitmap.Width()) * static_cast<std::size_t>(bitmap.Height());
  }
  std::size_t RowBytes() const {
    return static_cast<std::size_t>(bitmap.Width()) * pondrel::BytesPerPixel(kOrder);
  }

  // The bitmap's picture into `picture`, as RGBA bytes.
  void KeepPicture() {
    pondrel::ReadPixelBytes(bitmap, kOrder, reinterpret_cast<std::uint8_t*>(picture.data()), RowBytes());
  }

  // `next_picture` holds a new picture as written by JavaScript; puts it under
  // the water. The last frame stays in `rgba` until the next Draw, which
  // rewrites the whole frame.
  void SetPicture() {
    pondrel::WritePixelBytes(bitmap, kOrder, next_picture.data(), RowBytes());
    if (scale == 1)
      water->SetPicture(bitmap);
    else
      KeepPicture();
  }

  static constexpr pondrel::TChannelLayout kOrder =
      pondrel::TChannelLayout::Rgba;  // as in an ImageData
  std::int32_t scale;
  TBitmap bitmap;  // the picture; at scale 1 then each frame
  std::optional<TPondrel> water;
  std::vector<std::uint8_t> rgba;  // the picture from JavaScript, then each frame for a canvas
  std::vector<std::uint8_t> next_picture;  // made on the first new picture, then kept
  // At a scale of 2 or more, the picture seen over black: a pixel's RGBA
  // bytes in each word, as the frames take them.
  std::vector<std::uint32_t> picture;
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
EMSCRIPTEN_KEEPALIVE TWebWater* pondrel_web_new(std::int32_t width, std::int32_t height,
                                                std::int32_t scale) {
  // pondrel.js refuses these first, in a sentence of its own.
  if (scale < 1 || scale > pondrel::kMaxScale || width % scale != 0 || height % scale != 0) {
    last_error = "not made of whole cells at scale " + std::to_string(scale);
    return nullptr;
  }
  if (width > 0 && height > 0) {
    const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    const std::uint64_t cells = pixels / static_cast<std::uint64_t>(scale * scale);
    const std::uint64_t most = emscripten_get_heap_max();
    // The first test keeps the sum of the second within 64 bits.
    if (pixels > most / kBytesPerPixel ||
        kEngineBytesPerCell * cells + kBytesPerPixel * pixels +
                (scale == 1 ? 0 : kScaledPictureBytesPerPixel * pixels) >
            most) {
      last_error = kTooLarge;
      return nullptr;
    }
  }
  std::unique_ptr<TWebWater> made;
  if (!Guarded([&] { made = std::make_unique<TWebWater>(width, height, scale); })) return nullptr;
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

// The water's size in cells.
EMSCRIPTEN_KEEPALIVE std::int32_t pondrel_web_width(const TWebWater* water) {
  return water->water->Width();
}

EMSCRIPTEN_KEEPALIVE std::int32_t pondrel_web_height(const TWebWater* water) {
  return water->water->Height();
}

EMSCRIPTEN_KEEPALIVE void pondrel_web_drop(TWebWater* water, std::int32_t x, std::int32_t y) {
  water->water->Drop(x, y);
}

// A drop of its own radius and strength; the water's own stay. Returns 0 for
// a radius or strength out of range, and then drops nothing.
EMSCRIPTEN_KEEPALIVE int pondrel_web_drop_with(TWebWater* water, std::int32_t x, std::int32_t y,
                                               std::int32_t radius, std::int32_t strength) {
  TPondrel& engine = *water->water;
  if (strength <= 200 || strength >= 5000 || radius < 0 || radius > pondrel::kMaxDropRadius) {
    return 0;
  }
  const std::int32_t kept_radius = engine.DropRadius(), kept_strength = engine.Puissance();
  engine.SetDropRadius(radius);
  engine.SetPuissance(strength);
  engine.Drop(x, y);
  engine.SetDropRadius(kept_radius);
  engine.SetPuissance(kept_strength);
  return 1;
}

EMSCRIPTEN_KEEPALIVE std::int32_t pondrel_web_drop_radius(const TWebWater* water) {
  return water->water->DropRadius();
}

EMSCRIPTEN_KEEPALIVE int pondrel_web_set_drop_radius(TWebWater* water, std::int32_t radius) {
  return Guarded([&] { water->water->SetDropRadius(radius); });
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
    water.SetDropRadius(old.DropRadius());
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
