/*
 * Turns the arguments of pondrel-render into a TRenderOptions, or throws TUsageError.
 * ReadCommandLine gathers raw values first; ParseRenderOptions then converts the drops and checks
 * options against each other, so the order of options on the command line does not matter to those
 * checks. Nothing here opens the picture, so whether a drop lies inside it is left to
 * DropsInFrameOrder.
 */
#include "tools/render_options.h"

#include <cctype>
#include <limits>

#include "engine/ripple_engine.h"
#include "tools/atomic_output_file.h"

namespace pondrel {

namespace {

// Splits at the first two colons: in "11:200:150" they are at 2 and 6, giving "11", "200" and
// "150". With fewer than two, `second` is npos and the text is refused; a third colon stays in the
// y part for CheckedNumber.
TScriptedDrop ParseDrop(std::string_view text) {
  const std::size_t first = text.find(':');
  const std::size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
  if (second == std::string_view::npos) {
    throw TUsageError("--drop takes FRAME:X:Y, like 11:200:150, not " + QuotedName(text));
  }
  constexpr std::int32_t kMaxCoordinate = std::numeric_limits<std::int32_t>::max();
  // Frames start at 1 because RenderFrames counts from 1 and waits for the next drop's frame to
  // come up: a drop at frame 0 would never match and would hold back all drops after it.
  return {
      CheckedNumber(text.substr(0, first), 1, kMaxFrames, "a drop's frame"),
      CheckedNumber(text.substr(first + 1, second - first - 1), 0, kMaxCoordinate, "a drop's x"),
      CheckedNumber(text.substr(second + 1), 0, kMaxCoordinate, "a drop's y")};
}

// What the command line gives, before the options are checked against each other.
struct TGivenOptions {
  TRenderOptions options;
  std::vector<std::string> pictures, drops;
  // ParseRenderOptions copies this over TRenderOptions::output every time, so this default is the
  // one that takes effect.
  std::string output = "pondrel.webp", png_dir;
  // Needed because quality has a default of 75: the number alone cannot tell "--quality 75" from
  // no --quality.
  bool quality_given = false;
};

TGivenOptions ReadCommandLine(std::span<const std::string_view> args) {
  TGivenOptions given;
  // The options are registered on fields of `given`, so it has to outlive Parse.
  TRenderOptions& o = given.options;
  TCommandLine line;
  line.Flag("-h,--help", o.help);
  line.Flag("--version", o.version);
  line.Flag("--lossless", o.lossless);
  line.Number("-n,--frames", o.frames, 1, kMaxFrames, "the frame count");
  line.Number("--fps", o.fps, 1, kMaxFps, "--fps");
  line.Number("-s,--seed", o.seed, std::uint32_t{0}, std::numeric_limits<std::uint32_t>::max(),
              "--seed");
  line.Number("--quality", o.quality, 0, 100, "--quality");
  line.Text("-o,--output", given.output, "a file name");
  line.Text("--png-dir", given.png_dir, "a directory name");
  line.Repeated("--drop", given.drops);
  line.Number("--drop-radius", o.drop_radius, 0, kMaxDropRadius, "--drop-radius");
  line.Arguments(given.pictures);
  line.Parse(args);
  // Asked after Parse, since before it no argument has been read.
  given.quality_given = line.Given("--quality");
  return given;
}

}  // namespace

TRenderOptions ParseRenderOptions(std::span<const std::string_view> args) {
  TGivenOptions given = ReadCommandLine(args);
  TRenderOptions& options = given.options;
  if (given.pictures.size() > 1) {
    throw TUsageError("one picture at most: " + QuotedName(given.pictures[0]) + " and " +
                      QuotedName(given.pictures[1]) + " were given");
  }
  if (!given.pictures.empty()) options.picture = given.pictures.front();
  options.output = given.output;
  if (!given.png_dir.empty()) options.png_dir = given.png_dir;
  // Keeps the order given, which DropsInFrameOrder's stable sort preserves among drops of the same
  // frame.
  for (const std::string& drop : given.drops) options.drops.push_back(ParseDrop(drop));

  if (options.output != kStandardOutput) {
    std::string name = options.output.filename().string();
    // tolower is undefined for negative values other than EOF, hence the cast for bytes above 127.
    // Lowering this copy makes "Out.PNG" match ".png", while the message quotes the name as typed.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* picture : {".png", ".jpg", ".jpeg", ".bmp"}) {
      if (name.ends_with(picture)) {
        throw TUsageError("--output " + QuotedName(options.output.native()) +
                          ": the output is an animated WebP; give it a name that ends in .webp, "
                          "not in " + picture);
      }
    }
  }
  if (options.lossless && given.quality_given) {
    throw TUsageError("--quality is for lossy output; leave it out with --lossless");
  }
  // RenderFrames stops at the last frame, so a later drop would silently never fall. With 150
  // frames, a drop at 150 passes and one at 151 is refused.
  for (const TScriptedDrop& drop : options.drops) {
    if (drop.Frame > options.frames) {
      throw TUsageError("a drop at frame " + std::to_string(drop.Frame) + " comes after the last" +
                        " frame, " + std::to_string(options.frames));
    }
  }
  return options;
}

std::string RenderUsage() {
  // The ranges and defaults are plain text here: change them together with kMaxFrames, kMaxFps,
  // the bounds in ReadCommandLine and the defaults in TRenderOptions.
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
      --drop-radius R  drops of radius R pixels, 0 to 64: a round bump,
                     highest at the centre; 0 or 1 (the default) drops a
                     plus of five
  -h, --help         show this help and exit
      --version      show the version and exit

Exit status: 0 when the animation is written, 1 when a file cannot be read
or written, 2 for a bad command line, 129, 130 or 143 when stopped by SIGHUP,
SIGINT or SIGTERM (the older output, if any, is kept).
)";
}

}  // namespace pondrel
