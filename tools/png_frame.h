// Rendered frames written as PNG files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "engine/bitmap_access.h"

namespace pondrel {

// Writes `frame` (pf24bit) as an RGB PNG at `path` (an OutputTarget), in full
// or not at all; `rgb` and `png` are scratch space, reused from call to call.
// Throws std::runtime_error when the file cannot be written.
void WritePng(const std::filesystem::path& path, const TBitmap& frame,
              std::vector<std::uint8_t>& rgb, std::vector<std::uint8_t>& png);

}  // namespace pondrel
