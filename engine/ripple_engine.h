// Pondrel ripple engine: a picture seen through moving water.
//
//   TBitmap picture = ...;                 // any size, pf24bit or pf32bit
//   pondrel::TPondrel water(picture);      // keeps its own copy of the pixels
//   water.SetPuissance(800);               // drop strength, 201 to 4999
//   water.Drop(x, y);                      // any number of drops ...
//   water.DrawImage(picture);              // ... then one frame: step + render
//
// The water is a field of integer heights, one cell per pixel. `Drop` stamps
// a plus-shaped bump (or, with SetDropRadius, a round one) into height plane
// A; `DrawImage` advances the field by one integer wave step and writes into
// a bitmap the kept picture (as it was at construction, or as SetPicture last
// gave it) refracted by the slopes of the new heights. Results are exact:
// the same picture and the same calls give the same pixels on every machine.
//
// Coordinates are pixels, (0, 0) the top-left, x a column and y a row. Only
// inner pixels (not in the outermost rows and columns) take drops and are
// rendered: the one-pixel frame border stays black.
//
// What is ignored, silently: a drop whose centre is not an inner pixel, and a
// drop strength outside 201..4999 (a drop radius outside 0..64 throws).
// `DrawImage` into a bitmap of another size writes only the overlap of the
// frame and the bitmap (top-left aligned) and leaves the bitmap's other
// pixels alone.
//
// Errors: the constructor throws std::length_error for a picture too large to
// address and std::bad_alloc when memory runs out; nothing leaks either way.
// Memory: 20 bytes a pixel, all taken by the constructor, and 8 KiB in the
// object itself. `Drop`, `Calm`, `SetPicture` and `DrawImage` allocate
// nothing; `Drop`, `Calm` and `DrawImage` never throw. On Linux the planes of a picture of half a million
// pixels or more (8 MiB) lie on 2 MiB boundaries and ask for transparent
// huge pages, which spare the frames most of their TLB misses; where the
// system has them off, nothing else changes.
//
// Threads: an engine is used from one thread at a time; distinct engines are
// independent. `SetThreadCount` lets `DrawImage` share each frame with worker
// threads of the engine's own; the frames stay bit-identical. Between frames
// the workers wait a few microseconds for the next one, then sleep.
//
// CPU features: the engine lists its kernels from what the CPU reports. The
// environment variable PONDREL_CPU_MASK, read once when the kernels are first
// listed, caps what it uses: `baseline` (plain x86-64, no AVX), `avx2`, or
// `avx512`, which is also what it uses when the variable is unset or empty.
// Any other value counts as `baseline`. Tests run under it to take the paths
// of a CPU with less.
//
// Versions and the shared library: libpondrel.so (built with
// BUILD_SHARED_LIBS) exports the classes and functions of this header and of
// bitmap_access.h, nothing else. Its soname is libpondrel.so.0.MINOR before
// 1.0 and libpondrel.so.MAJOR from 1.0. The ABI rule: any change of a public
// class's layout (its members, their types or order), of an exported
// function's signature or of an enumerator's value takes a new soname, a new
// minor release before 1.0 and a new major one after; a program built
// against one soname runs with every library of that soname.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>

// Beside this header, in the source tree and where it is installed.
#include "bitmap_access.h"
// Made by CMake from the project's version: PONDREL_VERSION and its parts.
#include <pondrel/engine/pondrel_version.h>

namespace pondrel {

// A rectangle whose Right and Bottom are inclusive.
struct TRect {
  std::int32_t Left, Top, Right, Bottom;
  friend bool operator==(const TRect&, const TRect&) = default;
};
using TPoscailloux = std::array<TRect, 5>;

// The places on the sprite sheet from which the five pebble sprites are cut,
// and where each engine places them on its picture.
inline constexpr TPoscailloux Srccailloux = {{
    {0, 0, 58, 76},
    {59, 0, 140, 64},
    {141, 0, 210, 69},
    {211, 0, 289, 76},
    {290, 0, 340, 106},
}};

// The four planes of the engine's block, each Width() x Height() cells, rows
// top-down: the picture as kept, the frame being rendered, two height planes.
enum TPlane : std::uint8_t { SourcePlane, OutputPlane, HeightPlaneA, HeightPlaneB };

// Frame kernels. Every kernel gives bit-identical frames, heights and plane
// flips; they differ only in speed. Plain is the reference, one cell at a
// time; Vector runs on any CPU, 16-byte vectors; Avx2 needs an x86-64 CPU
// with AVX2, Avx512 one with AVX-512 F, BW and VL (64-byte vectors). The fast
// kernels (all but Plain) leave to Plain the pictures they cannot take whole
// vectors of (fewer than 6, 10 or 18 columns) and those of 2^31 pixels or more.
enum class TKernel : std::uint8_t { Plain, Vector, Avx2, Avx512 };

// The kernels this CPU can run, widest last; the first is always Plain.
PONDREL_API std::span<const TKernel> AvailableKernels();
// The kernel a new engine runs: of the fast kernels AvailableKernels() lists,
// the fastest on this CPU, found by timing each on a small pond in turn (15
// rounds, about 2.5 ms, once a process, at the first engine); a wider kernel
// is taken only when it takes at most 85% of a narrower one's time in most
// rounds, so that two processes on a busy machine choose alike. Wider is
// not always faster: a CPU may split 512-bit work into halves. Only the
// speed depends on the choice, never a frame. With one fast kernel listed,
// that one; with none, Plain. The timing runs under a lock of its own:
// calls from other threads meanwhile wait for it; later calls return the
// kernel found.
PONDREL_API TKernel DefaultKernel();
PONDREL_API const char* KernelName(TKernel kernel);

class TWorkerPool;

// The most threads SetThreadCount accepts.
inline constexpr std::int32_t kMaxThreadCount = 256;
// The largest radius SetDropRadius accepts, in cells.
inline constexpr std::int32_t kMaxDropRadius = 64;

class TPondrel {
 public:
  // Reads the picture's pixels; keeps no reference to `Bitmap`. Calm water,
  // strength 500, plane A current.
  PONDREL_API explicit TPondrel(const TBitmap& Bitmap);
  TPondrel(const TPondrel&) = delete;
  TPondrel& operator=(const TPondrel&) = delete;
  PONDREL_API ~TPondrel();

  // Drop strength: the height stamped at a drop's centre (half of it on the
  // four arms). Default 500.
  std::int32_t Puissance() const { return FPuissance; }
  // Stores `Value` only if 200 < Value < 5000; otherwise keeps the old one.
  PONDREL_API void SetPuissance(std::int32_t Value);

  // Stamps a drop centred on (X, Y) into height plane A, replacing what the
  // five cells held. Ignored unless 1 <= X <= Width()-2 and 1 <= Y <= Height()-2.
  // With a drop radius of 2 or more, the drop is round instead: see
  // SetDropRadius.
  //
  // Which drops show: DrawImage steps from the current height plane into the
  // other one and then makes that one current, so plane A is current after
  // an even number of frames and plane B after an odd number. A drop made
  // while plane B is current (CurrentHeightPlane() == 1) lands in the plane
  // the next step overwrites, and leaves no ring. A program that drops once
  // before every frame still gets water, from every other drop; one that
  // drops only before odd frames gets none. To have every drop show, turn on
  // SetDropsAlwaysShow, or drop while CurrentHeightPlane() is 0.
  PONDREL_API void Drop(std::int32_t X, std::int32_t Y);

  // Off by default: drops land in height plane A, as described at Drop. On:
  // each drop lands in the current height plane, the one the next DrawImage
  // steps from, so none is cancelled. While plane A is current both give
  // the same water and frames.
  bool DropsAlwaysShow() const { return drops_always_show_; }
  void SetDropsAlwaysShow(bool on) { drops_always_show_ = on; }

  // The drop radius, in cells: 0 (the default) or 1 is the plus of five
  // cells described at Drop. From 2 on, a drop at (X, Y) with strength P sets
  // every inner cell (x, y) with d2 = (x-X)^2 + (y-Y)^2 < r*r to
  // P * (r*r - d2) / (r*r), rounded down, where that is above 0: P at the
  // centre, falling to nothing at r cells out. It replaces what those cells
  // held and leaves all others alone: cells whose share rounds to 0 and the
  // outermost rows and columns, which such a drop never wets. The centre
  // rule and the plane a drop lands in are those of Drop and
  // SetDropsAlwaysShow.
  std::int32_t DropRadius() const { return drop_radius_; }
  // Throws std::invalid_argument for a radius outside 0..kMaxDropRadius, and
  // then keeps the old one.
  PONDREL_API void SetDropRadius(std::int32_t r);

  // Still water over the same picture, as a new engine would have it: both
  // height planes and the output plane zero, plane A current, so the next
  // drop shows. Keeps the picture, the strength, the drop radius, the drop
  // rule of SetDropsAlwaysShow, the kernel and the thread count.
  PONDREL_API void Calm();

  // Replaces the kept picture, and the sprite sheet that is a copy of it, with
  // `Picture`'s pixels (either format); the water, the strength and the rest
  // stay. The next DrawImage shows the new picture under the same water: a
  // video's frames, say. Allocates nothing. Throws std::invalid_argument
  // unless `Picture` is Width() x Height(), and then changes nothing.
  PONDREL_API void SetPicture(const TBitmap& Picture);

  // One frame: advances the water one step, renders the refracted picture and
  // writes the whole frame into `Bitmap` (see the top of this header for a
  // bitmap of another size), then makes the new heights current.
  PONDREL_API void DrawImage(TBitmap& Bitmap);

  // The kernel DrawImage runs; a new engine runs DefaultKernel().
  TKernel Kernel() const { return kernel_; }
  // Throws std::invalid_argument for a kernel this CPU cannot run.
  PONDREL_API void SetKernel(TKernel kernel);

  // Threads that draw each frame of a fast kernel together, in bands of rows;
  // the calling thread is one of them. Default 1: DrawImage runs on the
  // calling thread alone. Plain, and any picture a fast kernel leaves to
  // Plain, always runs on the calling thread alone.
  PONDREL_API std::int32_t ThreadCount() const;
  // Starts count - 1 worker threads, kept until the next call or the engine's
  // end. Throws std::invalid_argument for a count below 1 or above
  // kMaxThreadCount, and std::system_error if the threads cannot be started;
  // the engine then keeps the threads it had.
  PONDREL_API void SetThreadCount(std::int32_t count);

  // Replaces height plane HeightPlaneA or HeightPlaneB with `heights`,
  // Width() * Height() values row by row, each 0 or more, for instance to
  // restore water saved from Plane(). Throws std::invalid_argument for another
  // plane, a wrong number of values or a negative one, and then changes nothing.
  PONDREL_API void LoadHeights(TPlane plane, std::span<const std::int32_t> heights);

  std::int32_t Width() const { return wi; }
  std::int32_t Height() const { return he; }
  // 0 while height plane A is current, 1 while plane B is.
  std::uint8_t CurrentHeightPlane() const { return cpt; }
  // The current height plane itself, HeightPlaneA or HeightPlaneB: the water
  // as the last frame showed it, from which the next DrawImage steps.
  TPlane CurrentHeights() const { return cpt == 0 ? HeightPlaneA : HeightPlaneB; }
  // Read-only view of one plane: Width() * Height() words, row by row. The
  // output plane holds the latest frame's pixels (with a black border), as
  // DrawImage rendered them, whatever Drop, SetPicture or LoadHeights did
  // since; zero after Calm or before the first frame. The fast kernels'
  // frames write only the bitmap; the first read of the output plane after
  // one renders the plane again (about the time of a Plain frame's render),
  // and so may change what an earlier view of it showed. The view stays
  // valid while the engine lives.
  //
  // Though const, that read writes into the engine (the output plane and the
  // record of the cells changed since the frame, members kept `mutable` for
  // it): it must not run beside any other call on the same engine.
  PONDREL_API std::span<const std::int32_t> Plane(TPlane plane) const;
  const TPoscailloux& SpritePlaces() const { return Poscailloux; }

 private:
  // One aligned block of 32-bit cells, zeroed, freed with the object.
  struct FreeAligned {
    FreeAligned() : alignment(std::align_val_t{64}) {}
    explicit FreeAligned(std::align_val_t a) : alignment(a) {}
    void operator()(std::int32_t* p) const { ::operator delete[](p, alignment); }
    std::align_val_t alignment;
  };
  using ptab = std::unique_ptr<std::int32_t[], FreeAligned>;
  // 64-byte aligned; a block that spans many large pages (the planes of a
  // large picture) is aligned to them and asks the system for them.
  static ptab AllocateCells(std::size_t bytes);

  std::int32_t* PlaneData(int plane) const;

  // Renders the output plane from the current heights and the picture, if
  // the last frame left it to be built, with the heights as that frame left
  // them: the cells changed since are put back for the render.
  void BuildOutput() const;

  // A cell of the current height plane changed since the last frame, and
  // the height the frame left there.
  struct TChangedCell {
    std::uint32_t cell;
    std::int32_t height;
  };
  // Enough for about 200 drops between frames, or a few round ones; a drop
  // that would overflow it first builds the plane.
  static constexpr std::size_t kChangedCells = 1024;

  std::int32_t FPuissance = 0;
  std::int32_t drop_radius_ = 0;
  ptab im;
  ptab Cailloux;
  TPoscailloux Poscailloux{};
  std::int32_t cwi = 0, che = 0;
  std::uint8_t cpt = 0;
  bool drops_always_show_ = false;
  std::int32_t wi = 0, he = 0;
  TKernel kernel_ = TKernel::Plain;
  std::unique_ptr<TWorkerPool> workers_;  // none while one thread draws
  // The output plane waits to be built (see BuildOutput), and the cells
  // changed since the frame, oldest first.
  mutable bool output_owed_ = false;
  mutable std::size_t changed_count_ = 0;
  mutable std::array<TChangedCell, kChangedCells> changed_{};
};

// The most device pixels a cell a scaled frame takes, each way.
inline constexpr std::int32_t kMaxScale = 4;

// A frame at k device pixels a cell, each way, for screens of high density:
// the water of `water` (Width() x Height() cells) over `Picture`, which is k
// times as large each way (k * Width() x k * Height() device pixels), drawn
// into `Bitmap`, of the picture's size. It advances the water one step, as
// DrawImage does (and leaves in the output plane the frame DrawImage would
// have drawn from the engine's own picture). Then device pixel (X, Y), of
// cell (X / k, Y / k), takes that cell's shifts dx and dy, as DrawImage
// takes them from the new heights, and shows the picture's pixel
// (clamp(X + k*dx, 0, k*Width() - 1), clamp(Y + k*dy, 0, k*Height() - 1));
// the pixels of the outermost cells are black. With k = 1 and the engine's
// own picture it is DrawImage's frame. The step runs on the engine's kernel
// and threads; the scaled render is a plain reference, one pixel at a time,
// on the calling thread. Allocates nothing.
// Throws std::invalid_argument for k outside 1..kMaxScale, or a picture or
// bitmap of another size, and then changes nothing.
PONDREL_API void DrawScaledImage(TPondrel& water, const TBitmap& Picture, TBitmap& Bitmap,
                                 std::int32_t k);

}  // namespace pondrel
