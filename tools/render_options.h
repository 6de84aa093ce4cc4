// The command line of pondrel-render.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"

namespace pondrel {

// A drop placed by hand: at (X, Y) just before frame `Frame` (1 is the first)
// is drawn, ahead of that frame's random drop.
struct TScriptedDrop {
  std::int32_t Frame, X, Y;
  friend bool operator==(const TScriptedDrop&, const TScriptedDrop&) = default;
};

struct TRenderOptions {
  std::optional<std::filesystem::path> picture;  // empty: the built-in picture
  std::int32_t frames = 150;
  std::int32_t fps = 50;
  std::uint32_t seed = 1;
  std::filesystem::path output = "pondrel.webp";
  std::optional<std::filesystem::path> png_dir;
  bool lossless = false;
  std::int32_t quality = 75;  // lossy only
  std::vector<TScriptedDrop> drops;
  std::int32_t drop_radius = 0;  // TPondrel::SetDropRadius
  bool help = false;
  bool version = false;
};

inline constexpr std::int32_t kMaxFrames = 1'000'000;
inline constexpr std::int32_t kMaxFps = 100;

// Parses the arguments after the program's name. Throws TUsageError.
TRenderOptions ParseRenderOptions(std::span<const std::string_view> args);

// The text --help prints.
std::string RenderUsage();

}  // namespace pondrel
