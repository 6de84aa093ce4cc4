#include "tools/render_options.h"

#include <charconv>
#include <limits>

namespace pondrel {

namespace {

// A whole decimal number within [low, high]; `what` names it in the error.
template <typename Int>
Int ParseNumber(std::string_view text, Int low, Int high, std::string_view what) {
  Int value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value < low ||
      value > high) {
    throw TUsageError(std::string(what) + " must be a whole number from " + std::to_string(low) +
                      " to " + std::to_string(high) + ", not '" + std::string(text) + "'");
  }
  return value;
}

TScriptedDrop ParseDrop(std::string_view text) {
  const std::size_t first = text.find(':');
  const std::size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
  if (second == std::string_view::npos) {
    throw TUsageError("--drop takes FRAME:X:Y, like 11:200:150, not '" + std::string(text) + "'");
  }
  constexpr std::int32_t kMaxCoordinate = std::numeric_limits<std::int32_t>::max();
  return {ParseNumber(text.substr(0, first), 1, kMaxFrames, "a drop's frame"),
          ParseNumber(text.substr(first + 1, second - first - 1), 0, kMaxCoordinate, "a drop's x"),
          ParseNumber(text.substr(second + 1), 0, kMaxCoordinate, "a drop's y")};
}

}  // namespace

TRenderOptions ParseRenderOptions(std::span<const std::string_view> args) {
  TRenderOptions options;
  bool quality_given = false;
  bool options_ended = false;  // after "--" every argument is a picture
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (!options_ended && arg == "--") {
      options_ended = true;
      continue;
    }
    if (options_ended || !arg.starts_with("-") || arg == "-") {
      if (options.picture) {
        throw TUsageError("one picture at most: '" + options.picture->string() + "' and '" +
                          std::string(arg) + "' were given");
      }
      options.picture = std::filesystem::path(arg);
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      options.help = true;
      continue;
    }
    if (arg == "--version") {
      options.version = true;
      continue;
    }
    if (arg == "--lossless") {
      options.lossless = true;
      continue;
    }

    // The options that take a value: "--name VALUE" or "--name=VALUE".
    std::string_view name = arg;
    std::string_view value;
    if (const std::size_t eq = arg.find('='); arg.starts_with("--") && eq != arg.npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    } else if (name == "-n" || name == "--frames" || name == "--fps" || name == "-s" ||
               name == "--seed" || name == "-o" || name == "--output" || name == "--png-dir" ||
               name == "--drop" || name == "--quality") {
      if (i + 1 == args.size()) throw TUsageError(std::string(name) + " needs a value");
      value = args[++i];
    }

    if (name == "-n" || name == "--frames") {
      options.frames = ParseNumber(value, 1, kMaxFrames, "the frame count");
    } else if (name == "--fps") {
      options.fps = ParseNumber(value, 1, kMaxFps, "--fps");
    } else if (name == "-s" || name == "--seed") {
      options.seed =
          ParseNumber(value, std::uint32_t{0}, std::numeric_limits<std::uint32_t>::max(), "--seed");
    } else if (name == "-o" || name == "--output") {
      if (value.empty()) throw TUsageError("--output needs a file name");
      options.output = std::filesystem::path(value);
    } else if (name == "--png-dir") {
      if (value.empty()) throw TUsageError("--png-dir needs a directory name");
      options.png_dir = std::filesystem::path(value);
    } else if (name == "--drop") {
      options.drops.push_back(ParseDrop(value));
    } else if (name == "--quality") {
      options.quality = ParseNumber(value, 0, 100, "--quality");
      quality_given = true;
    } else {
      throw TUsageError("unknown option '" + std::string(arg) + "'");
    }
  }

  if (options.lossless && quality_given) {
    throw TUsageError("--quality is for lossy output; leave it out with --lossless");
  }
  for (const TScriptedDrop& drop : options.drops) {
    if (drop.Frame > options.frames) {
      throw TUsageError("a drop at frame " + std::to_string(drop.Frame) + " comes after the last" +
                        " frame, " + std::to_string(options.frames));
    }
  }
  return options;
}

std::string RenderUsage() {
  return R"(Usage: pondrel-render [OPTIONS] [PICTURE]

Renders the Pondrel demo without a window: a drop falls at a random place
on every frame, and the frames are written as an animated WebP.
PICTURE is a PNG, JPEG or BMP file; without it, the built-in picture.

Options:
  -n, --frames N     frames to render, 1 to 1000000 (default 150)
      --fps N        frames per second of the animation, 1 to 100 (default 50)
  -s, --seed N       seed of the random drops, 0 to 4294967295 (default 1);
                     the same seed gives the same animation, to the bit
  -o, --output FILE  the animated WebP to write (default pondrel.webp);
                     - writes it to standard output
      --quality Q    lossy quality, 0 to 100 (default 75)
      --lossless     lossless frames: larger, but every pixel exact
      --png-dir DIR  also write every frame as DIR/frame-0001.png, ...
      --drop F:X:Y   one more drop at pixel (X, Y) before frame F is drawn;
                     may be repeated. Drops always land in the same height
                     plane, which an odd frame's step reads and an even
                     frame's step overwrites: in calm water a drop before
                     an even frame leaves no trace, so give odd frames,
                     like --drop 11:200:150
  -h, --help         show this help and exit
      --version      show the version and exit

Exit status: 0 when the animation is written, 1 when a file cannot be read
or written, 2 for a bad command line, 130 or 143 when stopped by SIGINT or
SIGTERM (the older output, if any, is kept).
)";
}

}  // namespace pondrel
