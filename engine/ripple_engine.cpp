#include "engine/ripple_engine.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "engine/ripple_kernels.h"

namespace pondrel {

namespace {

constexpr TKernel kKernels[] = {TKernel::Plain};

}  // namespace

std::span<const TKernel> AvailableKernels() { return kKernels; }

const char* KernelName(TKernel kernel) {
  switch (kernel) {
    case TKernel::Plain:
      return "plain";
  }
  return "unknown";
}

TPondrel::ptab TPondrel::AllocateCells(std::size_t bytes) {
  // The block is never empty, so even a 0 x 0 picture gets a valid pointer.
  const std::size_t size = bytes == 0 ? 64 : bytes;
  auto* cells = static_cast<std::int32_t*>(::operator new[](size, std::align_val_t{64}));
  std::memset(cells, 0, size);
  return ptab(cells);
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
  kernel_ = AvailableKernels().back();
}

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

std::int32_t* TPondrel::PlaneData(int plane) const {
  return im.get() + static_cast<std::size_t>(plane) * static_cast<std::size_t>(wi) *
                        static_cast<std::size_t>(he);
}

std::span<const std::int32_t> TPondrel::Plane(TPlane plane) const {
  return {PlaneData(plane), static_cast<std::size_t>(wi) * static_cast<std::size_t>(he)};
}

void TPondrel::Drop(std::int32_t X, std::int32_t Y) {
  if (X < 1 || Y < 1 || X > wi - 2 || Y > he - 2) return;
  const std::int32_t P = FPuissance;
  std::int32_t* a = PlaneData(HeightPlaneA);
  const std::size_t centre =
      static_cast<std::size_t>(Y) * static_cast<std::size_t>(wi) + static_cast<std::size_t>(X);
  const std::size_t row = static_cast<std::size_t>(wi);
  a[centre] = P;
  a[centre + 1] = P >> 1;
  a[centre - 1] = P >> 1;
  a[centre + row] = P >> 1;
  a[centre - row] = P >> 1;
}

void TPondrel::DrawImage(TBitmap& Bitmap) {
  const TFrameView frame{
      .source = PlaneData(SourcePlane),
      .output = PlaneData(OutputPlane),
      .cur = PlaneData(HeightPlaneA + cpt),
      .prev = PlaneData(HeightPlaneA + (1 - cpt)),
      .sheet = Cailloux.get(),
      .sheet_width = cwi,
      .places = &Poscailloux,
      .wi = wi,
      .he = he,
  };
  if (wi >= 3 && he >= 3) {
    StepRowsPlain(frame, 1, he - 1);
    RenderRowsPlain(frame, 1, he - 1);
  }
  WritePixels(Bitmap, reinterpret_cast<const std::uint32_t*>(frame.output), wi, he);
  cpt = static_cast<std::uint8_t>(1 - cpt);
}

}  // namespace pondrel
