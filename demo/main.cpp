// PondrelDemo: one window, a picture under moving water.
//
//   pondrel-demo [--seed N] [--full-size] [PICTURE]
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "demo/main_window.h"
#include "demo/screen_fit.h"
#include "picture/picture_file.h"
#include "platform/sdl_window.h"

namespace {

// The usage text; the picture limits fill in the %d and %lld.
constexpr const char* kUsage = R"(Usage: pondrel-demo [--seed N] [--full-size] [PICTURE]

Shows a picture under moving water: a drop falls at a random place of it every
10 ms, and pressing or moving the mouse over it drops water under the pointer.
PICTURE is a PNG, JPEG or BMP file of up to %d pixels a side and %lld million
pixels in all; without it, the built-in picture. A picture whose window would
not fit on the screen is shown smaller, with its proportions. Close the window
to quit.

Every drop goes into the first of the water's two height planes, which the
frames take turns to read and to overwrite: a drop made while the second plane
is current (every other tick) is wiped out by the next frame and makes no ring.
A sweep of the mouse leaves its trail all the same; a single click shows rings
about every other time.

Options:
      --seed N     seed of the random drops, 0 to 4294967295: the same seed
                   drops at the same places, tick after tick (default: from
                   the clock, different on every run)
      --full-size  show the picture at its own size, even larger than the screen
  -h, --help       show this help and exit
      --version    show the version and exit

Exit status: 0 when the window is closed, 1 when the picture or the display
cannot be used, 2 for a bad command line.
)";

int UsageError(const std::string& what) {
  std::fprintf(stderr, "pondrel-demo: %s (see pondrel-demo --help)\n", what.c_str());
  return 2;
}

std::optional<std::uint32_t> ParseSeed(std::string_view text) {
  std::uint32_t seed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seed);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return seed;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::filesystem::path> picture_file;
  std::optional<std::uint32_t> seed;
  bool full_size = false;
  bool options_ended = false;  // after "--" every argument is a picture
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!options_ended && arg.starts_with("-") && arg != "-") {
      if (arg == "--") {
        options_ended = true;
      } else if (arg == "-h" || arg == "--help") {
        std::printf(kUsage, pondrel::kMaxPictureSide,
                    static_cast<long long>(pondrel::kMaxPicturePixels / 1'000'000));
        return 0;
      } else if (arg == "--version") {
        std::printf("pondrel-demo %s\n", PONDREL_VERSION);
        return 0;
      } else if (arg == "--full-size") {
        full_size = true;
      } else if (arg == "--seed" || arg.starts_with("--seed=")) {
        std::string_view value;
        if (arg != "--seed") {
          value = arg.substr(7);
        } else if (i + 1 < argc) {
          value = argv[++i];
        } else {
          return UsageError("--seed needs a value");
        }
        seed = ParseSeed(value);
        if (!seed)
          return UsageError("--seed must be a whole number from 0 to 4294967295, not '" +
                            std::string(value) + "'");
      } else {
        return UsageError("unknown option '" + std::string(arg) + "'");
      }
    } else if (picture_file) {
      return UsageError("one picture at most: '" + picture_file->string() + "' and '" +
                        std::string(arg) + "' were given");
    } else {
      picture_file = std::filesystem::path(arg);
    }
  }

  try {
    // The picture is read before any window opens, so a bad file needs no display.
    std::optional<pondrel::TBitmap> picture;
    if (picture_file) picture = pondrel::LoadPicture(*picture_file);

    pondrel::TApplication Application;
    if (picture && !full_size) {
      const pondrel::TPictureSize size{picture->Width(), picture->Height()};
      const pondrel::TApplication::TArea area = Application.UsableArea();
      const pondrel::TPictureSize shown = pondrel::FitToScreen(size, {area.Width, area.Height});
      if (shown != size) {
        std::fprintf(stderr,
                     "pondrel-demo: the %d x %d picture is larger than the screen (%d x %d): "
                     "shown at %d x %d; --full-size shows it at its own size\n",
                     size.Width, size.Height, area.Width, area.Height, shown.Width, shown.Height);
        picture = pondrel::ShrinkPicture(*picture, shown);
      }
    }
    const std::uint32_t drops_seed = seed.value_or(pondrel::TForm1::ClockSeed());
    if (picture) {
      Application.CreateForm<pondrel::TForm1>(std::move(*picture), drops_seed);
    } else {
      Application.CreateForm<pondrel::TForm1>(drops_seed);
    }
    Application.Run();
  } catch (const std::bad_alloc&) {
    std::fputs(
        "pondrel-demo: out of memory: try a smaller picture, or close other programs and "
        "start it again\n",
        stderr);
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "pondrel-demo: %s\n", error.what());
    return 1;
  }
  return 0;
}
