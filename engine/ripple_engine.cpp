#include "engine/ripple_engine.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#if defined(__linux__) && !defined(__EMSCRIPTEN__)
#include <sys/mman.h>
#endif

#include "engine/cpu_features.h"
#include "engine/ripple_kernels.h"
#include "engine/worker_pool.h"

namespace pondrel {

const TFastKernel* FastKernelFor(TKernel kernel) {
  switch (kernel) {
    case TKernel::Plain:
      return nullptr;
    case TKernel::Vector:
      return &kVectorKernel;
#if PONDREL_X86_KERNELS
    case TKernel::Avx2:
      return &kAvx2Kernel;
    case TKernel::Avx512:
      return &kAvx512Kernel;
#else
    case TKernel::Avx2:
    case TKernel::Avx512:
      return nullptr;
#endif
  }
  return nullptr;
}

namespace {

#if defined(__linux__) && !defined(__EMSCRIPTEN__)
constexpr bool kLargePagesAsked = true;
constexpr std::size_t kLargePage = std::size_t{2} << 20;

// A hint: where transparent huge pages are off, or the call fails, the block
// keeps ordinary pages and nothing else changes.
void AskForLargePages(void* block, std::size_t size) {
  madvise(block, size / kLargePage * kLargePage, MADV_HUGEPAGE);
}
#else
constexpr bool kLargePagesAsked = false;
constexpr std::size_t kLargePage = 64;
void AskForLargePages(void*, std::size_t) {}
#endif

// Frames that touch more bytes than this (24 a pixel) stream their bitmap
// rows: more than the last-level cache of most CPUs holds, so the bitmap's
// lines would be gone before anyone reads them.
constexpr std::size_t kStreamedFrameBytes = std::size_t{32} << 20;

}  // namespace

const char* KernelName(TKernel kernel) {
  switch (kernel) {
    case TKernel::Plain:
      return "plain";
    case TKernel::Vector:
      return "vector";
    case TKernel::Avx2:
      return "avx2";
    case TKernel::Avx512:
      return "avx512";
  }
  return "unknown";
}

std::span<const TKernel> AvailableKernels() {
  const TKernelList& list = KernelsAllowed();
  return {list.kernels.data(), list.count};
}

TPondrel::ptab TPondrel::AllocateCells(std::size_t bytes) {
  // The block is never empty, so even a 0 x 0 picture gets a valid pointer.
  const std::size_t size = bytes == 0 ? 64 : bytes;
  // The frames sweep the planes of a large picture, whose pages would
  // otherwise miss the TLB on most rows; large pages come only on request,
  // for a range of whole ones, before the first touch.
  const bool large_pages = kLargePagesAsked && size >= 4 * kLargePage;
  const std::align_val_t alignment{large_pages ? kLargePage : 64};
  auto* cells = static_cast<std::int32_t*>(::operator new[](size, alignment));
  if (large_pages) AskForLargePages(cells, size);
  std::memset(cells, 0, size);
  return ptab(cells, FreeAligned(alignment));
}

TPondrel::TPondrel(const TBitmap& Bitmap) {
  SetPuissance(500);
  cpt = 0;
  Poscailloux = Srccailloux;

  // The sprite sheet comes from a 32-bit copy of the picture.
  {
    TBitmap copy;
    copy.Assign(Bitmap);
    copy.SetPixelFormat(pf32bit);
    Cailloux = AllocateCells(BlockBytes(copy.Width(), copy.Height(), 4));
    cwi = copy.Width();
    che = copy.Height();
    ReadPixels(copy, reinterpret_cast<std::uint32_t*>(Cailloux.get()), cwi, che);
  }

  wi = Bitmap.Width();
  he = Bitmap.Height();
  // Four planes of 32-bit cells; all but the source plane start at zero.
  im = AllocateCells(BlockBytes(wi, he, 16));
  ReadPixels(Bitmap, reinterpret_cast<std::uint32_t*>(PlaneData(SourcePlane)), wi, he);
  kernel_ = DefaultKernel();
}

TPondrel::~TPondrel() = default;

void TPondrel::SetPuissance(std::int32_t Value) {
  if (Value > 200 && Value < 5000) FPuissance = Value;
}

void TPondrel::SetKernel(TKernel kernel) {
  for (TKernel available : AvailableKernels()) {
    if (available == kernel) {
      kernel_ = kernel;
      return;
    }
  }
  throw std::invalid_argument(std::string("the ") + KernelName(kernel) +
                              " kernel cannot run on this CPU: choose one of AvailableKernels()");
}

std::int32_t TPondrel::ThreadCount() const { return workers_ ? workers_->Bands() : 1; }

void TPondrel::SetThreadCount(std::int32_t count) {
  if (count < 1 || count > kMaxThreadCount) {
    throw std::invalid_argument("thread count " + std::to_string(count) +
                                " is not allowed: use 1 to " + std::to_string(kMaxThreadCount));
  }
  if (count == ThreadCount()) return;
  workers_ = count > 1 ? std::make_unique<TWorkerPool>(count) : nullptr;
}

void TPondrel::LoadHeights(TPlane plane, std::span<const std::int32_t> heights) {
  if (plane != HeightPlaneA && plane != HeightPlaneB) {
    throw std::invalid_argument("plane " + std::to_string(plane) +
                                " holds pixels, not heights: load HeightPlaneA or HeightPlaneB");
  }
  const std::size_t cells = Plane(plane).size();
  if (heights.size() != cells) {
    throw std::invalid_argument("got " + std::to_string(heights.size()) + " heights for " +
                                std::to_string(cells) + " cells: give one per cell");
  }
  if (std::any_of(heights.begin(), heights.end(), [](std::int32_t h) { return h < 0; })) {
    throw std::invalid_argument("a height is below 0: heights must be 0 or more");
  }
  BuildOutput();
  std::copy(heights.begin(), heights.end(), PlaneData(plane));
}

std::int32_t* TPondrel::PlaneData(int plane) const {
  return im.get() + static_cast<std::size_t>(plane) * static_cast<std::size_t>(wi) *
                        static_cast<std::size_t>(he);
}

std::span<const std::int32_t> TPondrel::Plane(TPlane plane) const {
  if (plane == OutputPlane) BuildOutput();
  return {PlaneData(plane), static_cast<std::size_t>(wi) * static_cast<std::size_t>(he)};
}

void TPondrel::Calm() {
  std::int32_t* const first = PlaneData(OutputPlane);
  std::fill(first, first + 3 * static_cast<std::size_t>(wi) * static_cast<std::size_t>(he), 0);
  cpt = 0;
  output_owed_ = false;
  changed_count_ = 0;
}

void TPondrel::BuildOutput() const {
  if (!output_owed_) return;
  std::int32_t* const heights = PlaneData(HeightPlaneA + cpt);
  // Swapping the recorded heights in, newest first, leaves the frame's
  // heights in the plane and today's in the record; swapping them back,
  // oldest first, undoes that.
  for (std::size_t k = changed_count_; k-- > 0;)
    std::swap(heights[changed_[k].cell], changed_[k].height);
  const TFrameView frame{
      .source = PlaneData(SourcePlane),
      .output = PlaneData(OutputPlane),
      .cur = nullptr,
      .next = heights,
      .sheet = Cailloux.get(),
      .sheet_width = cwi,
      .places = &Poscailloux,
      .wi = wi,
      .he = he,
  };
  RenderRowsPlain(frame, 1, he - 1);
  for (std::size_t k = 0; k < changed_count_; ++k)
    std::swap(heights[changed_[k].cell], changed_[k].height);
  changed_count_ = 0;
  output_owed_ = false;
}

void TPondrel::SetPicture(const TBitmap& Picture) {
  if (Picture.Width() != wi || Picture.Height() != he) {
    throw std::invalid_argument("the picture is " + std::to_string(Picture.Width()) + " x " +
                                std::to_string(Picture.Height()) + " but the water is " +
                                std::to_string(wi) + " x " + std::to_string(he) +
                                ": give a picture of the engine's size");
  }
  BuildOutput();
  // The sprite sheet is the picture's words, as the constructor reads them.
  auto* source = reinterpret_cast<std::uint32_t*>(PlaneData(SourcePlane));
  ReadPixels(Picture, source, wi, he);
  std::copy(source, source + Plane(SourcePlane).size(),
            reinterpret_cast<std::uint32_t*>(Cailloux.get()));
}

void TPondrel::SetDropRadius(std::int32_t r) {
  if (r < 0 || r > kMaxDropRadius) {
    throw std::invalid_argument("drop radius " + std::to_string(r) + " is not allowed: use 0 to " +
                                std::to_string(kMaxDropRadius));
  }
  drop_radius_ = r;
}

void TPondrel::Drop(std::int32_t X, std::int32_t Y) {
  if (X < 1 || Y < 1 || X > wi - 2 || Y > he - 2) return;
  const std::int32_t P = FPuissance;
  const int plane = drops_always_show_ ? HeightPlaneA + cpt : HeightPlaneA;
  std::int32_t* a = PlaneData(plane);
  const std::size_t row = static_cast<std::size_t>(wi);
  const std::size_t centre = static_cast<std::size_t>(Y) * row + static_cast<std::size_t>(X);
  const bool round = drop_radius_ >= 2;
  // The output plane still to be built reads the current heights as the
  // frame left them: the cells a drop there writes are recorded first, or,
  // when the record could overflow, the plane is built now.
  const std::size_t most_cells =
      round ? static_cast<std::size_t>(2 * drop_radius_ - 1) * (2 * drop_radius_ - 1) : 5;
  if (output_owed_ && plane == HeightPlaneA + cpt && changed_count_ + most_cells > kChangedCells)
    BuildOutput();
  const bool record = output_owed_ && plane == HeightPlaneA + cpt;
  const auto stamp = [&](std::size_t cell, std::int32_t height) {
    if (record) changed_[changed_count_++] = {static_cast<std::uint32_t>(cell), a[cell]};
    a[cell] = height;
  };
  if (!round) {
    stamp(centre, P);
    stamp(centre + 1, P >> 1);
    stamp(centre - 1, P >> 1);
    stamp(centre + row, P >> 1);
    stamp(centre - row, P >> 1);
    return;
  }
  // Inner cells only, within r - 1 cells of the centre each way.
  const std::int32_t r = drop_radius_;
  const std::int32_t rr = r * r;  // P * rr <= 4999 * 4096 fits
  const std::int32_t y_first = Y - std::min(r - 1, Y - 1), y_last = Y + std::min(r - 1, he - 2 - Y);
  const std::int32_t x_first = X - std::min(r - 1, X - 1), x_last = X + std::min(r - 1, wi - 2 - X);
  for (std::int32_t y = y_first; y <= y_last; ++y)
    for (std::int32_t x = x_first; x <= x_last; ++x) {
      const std::int32_t d2 = (x - X) * (x - X) + (y - Y) * (y - Y);
      const std::int32_t height = d2 < rr ? P * (rr - d2) / rr : 0;
      if (height > 0)
        stamp(static_cast<std::size_t>(y) * row + static_cast<std::size_t>(x), height);
    }
}

void TPondrel::DrawImage(TBitmap& Bitmap) {
  const TFrameView frame{
      .source = PlaneData(SourcePlane),
      .output = PlaneData(OutputPlane),
      .cur = PlaneData(HeightPlaneA + cpt),
      .next = PlaneData(HeightPlaneA + (1 - cpt)),
      .sheet = Cailloux.get(),
      .sheet_width = cwi,
      .places = &Poscailloux,
      .wi = wi,
      .he = he,
      .stream_bitmap =
          24 * static_cast<std::size_t>(wi) * static_cast<std::size_t>(he) > kStreamedFrameBytes,
  };
  const TFastKernel* fast = FastKernelFor(kernel_);
  if (fast != nullptr && FastKernelFits(wi, he, fast->lanes)) {
    DrawFastFrame(*fast, frame, Bitmap, workers_.get());
    output_owed_ = true;
  } else {
    output_owed_ = false;
    if (wi >= 3 && he >= 3) {
      StepRowsPlain(frame, 1, he - 1);
      RenderRowsPlain(frame, 1, he - 1);
    }
    WritePixels(Bitmap, reinterpret_cast<const std::uint32_t*>(frame.output), wi, he);
  }
  changed_count_ = 0;
  cpt = static_cast<std::uint8_t>(1 - cpt);
}

}  // namespace pondrel
