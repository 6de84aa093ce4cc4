/*
 * Turns the demo's arguments into a TDemoOptions, supplies its help text, and scales down a
 * picture too large for the usable screen. Parsing only records the picture's name and opens no
 * file, so a missing or unreadable picture is not noticed here. A bad command line leaves as a
 * TUsageError, even when help was asked for as well.
 */
#include "demo/demo_options.h"

#include <cstdio>
#include <limits>
#include <vector>

#include "picture/picture_file.h"

namespace pondrel {

TDemoOptions ParseDemoOptions(std::span<const std::string_view> args) {
  TDemoOptions options;
  // Parsed into a local first: options.seed is set only if --seed was given, so an explicit 0
  // stays distinct from no seed at all.
  std::uint32_t seed = 0;
  std::vector<std::string> pictures;
  TCommandLine line;
  line.Flag("-h,--help", options.help);
  line.Flag("--version", options.version);
  line.Flag("--full-size", options.full_size);
  // The braces give the low bound the seed's own type; a plain 0 would be an int, and Number could
  // not deduce a single Int.
  line.Number("--seed", seed, std::uint32_t{0}, std::numeric_limits<std::uint32_t>::max(),
              "--seed");
  line.Number("--drop-radius", options.drop_radius, 0, kMaxDropRadius, "--drop-radius");
  line.Arguments(pictures);
  line.Parse(args);
  if (line.Given("--seed")) options.seed = seed;
  // Arguments collects every name, so a surplus one is caught here; with three or more, the
  // message quotes the first two.
  if (pictures.size() > 1) {
    throw TUsageError("one picture at most: " + QuotedName(pictures[0]) + " and " +
                      QuotedName(pictures[1]) + " were given");
  }
  // The name is UTF-8, on Windows too (where a narrow path is in the code page).
  if (!pictures.empty())
    options.picture = std::filesystem::path(std::u8string(pictures[0].begin(), pictures[0].end()));
  return options;
}

// The picture limits are filled in from their constants, the pixel total in whole millions,
// rounded down. The seed and radius ranges are typed into the text and must be kept in step with
// ParseDemoOptions by hand.
std::string DemoUsage() {
  return R"(Usage: pondrel-demo [--seed N] [--drop-radius R] [--full-size] [PICTURE]

Shows a picture under moving water: a drop falls at a random place of it every
10 ms, and pressing or moving the mouse over it drops water under the pointer.
PICTURE is a PNG, JPEG or BMP file of up to )" +
         std::to_string(kMaxPictureSide) + " pixels a side and " +
         std::to_string(kMaxPicturePixels / 1'000'000) + R"( million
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
      --drop-radius R
                   drops of radius R pixels, 0 to 64: a round bump, highest
                   at the centre; 0 or 1 (the default) drops a plus of five
      --full-size  show the picture at its own size, even larger than the screen
  -h, --help       show this help and exit
      --version    show the version and exit

Exit status: 0 when the window is closed, 1 when the picture or the display
cannot be used, 2 for a bad command line.
)";
}

// Does not look at full_size: honouring that option is up to the caller.
TBitmap FitPictureToScreen(TBitmap picture, TPictureSize usable) {
  const TPictureSize size{picture.Width(), picture.Height()};
  const TPictureSize shown = FitToScreen(size, usable);
  // An unchanged size means it already fits: the picture goes back unscaled and nothing is
  // printed.
  if (shown == size) return picture;
  std::fprintf(stderr,
               "pondrel-demo: the %d x %d picture is larger than the screen (%d x %d): "
               "shown at %d x %d; --full-size shows it at its own size\n",
               size.Width, size.Height, usable.Width, usable.Height, shown.Width, shown.Height);
  return ShrinkPicture(picture, shown);
}

}  // namespace pondrel
