/*
 * Pins what ParseRenderOptions accepts, what it returns and what it says when it refuses. Each
 * test passes arguments, without a program name, through Parse, then checks either fields of the
 * returned options or the text of the TUsageError thrown. Accepted command lines come first, and
 * one table holds most of the refused ones, so a change to a default, a range or a message has to
 * be matched here.
 */
#include "tools/render_options.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace pondrel {
namespace {

// Taking the vector by value lets each call be written as a braced list. The views point at string
// literals, so they stay valid however long the result is kept.
TRenderOptions Parse(std::vector<std::string_view> args) { return ParseRenderOptions(args); }

// An empty command line is valid. It gives 150 frames at 50 a second, which is three seconds of
// animation, and a fixed seed.
TEST(RenderOptionsTest, DefaultsRenderTheBuiltInPictureReproducibly) {
  const TRenderOptions o = Parse({});
  // Tested as a boolean here and compared with text further down: no picture is a state of its
  // own, distinct from an empty name. The same holds for png_dir.
  EXPECT_FALSE(o.picture);
  EXPECT_EQ(o.frames, 150);
  EXPECT_EQ(o.fps, 50);
  EXPECT_EQ(o.seed, 1u);
  EXPECT_EQ(o.output, "pondrel.webp");
  EXPECT_FALSE(o.png_dir);
  EXPECT_FALSE(o.lossless);
  EXPECT_EQ(o.quality, 75);
  EXPECT_TRUE(o.drops.empty());
  EXPECT_EQ(o.drop_radius, 0) << "the plus drop";
  EXPECT_FALSE(o.help || o.version);
}

// Both lists carry the same values, so one set of expectations serves them. The picture comes last
// in the first list and first in the second, which shows that its position does not matter.
TEST(RenderOptionsTest, EveryOptionInBothSpellings) {
  for (const auto& args : std::vector<std::vector<std::string_view>>{
           {"-n", "30", "--fps", "25", "-s", "4294967295", "-o", "out.webp", "--png-dir", "frames",
            "--quality", "90", "--drop", "3:10:20", "--drop", "1:0:5", "--drop-radius", "64",
            "photo.jpg"},
           {"photo.jpg", "--frames=30", "--fps=25", "--seed=4294967295", "--output=out.webp",
            "--png-dir=frames", "--quality=90", "--drop=3:10:20", "--drop=1:0:5",
            "--drop-radius=64"},
       }) {
    const TRenderOptions o = Parse(args);
    EXPECT_EQ(o.picture, "photo.jpg");
    EXPECT_EQ(o.frames, 30);
    EXPECT_EQ(o.fps, 25);
    // The largest 32-bit unsigned value; a parse through a signed 32-bit integer would lose it.
    EXPECT_EQ(o.seed, 4294967295u);
    EXPECT_EQ(o.output, "out.webp");
    EXPECT_EQ(o.png_dir, "frames");
    EXPECT_EQ(o.quality, 90);
    // A repeated --drop adds to the list instead of replacing the earlier one. The drop for frame
    // 3 stays ahead of the one for frame 1, so the list is not sorted by frame.
    EXPECT_EQ(o.drops, (std::vector<TScriptedDrop>{{3, 10, 20}, {1, 0, 5}}))
        << "in the order given";
    EXPECT_EQ(o.drop_radius, 64);
  }
  // Parsed apart from the lists above because they give --quality, which is refused together with
  // --lossless.
  EXPECT_TRUE(Parse({"--lossless"}).lossless);
  EXPECT_TRUE(Parse({"-h"}).help);
  EXPECT_TRUE(Parse({"--help"}).help);
  EXPECT_TRUE(Parse({"--version"}).version);
  // After "--" an argument is the picture even if it starts with a dash. That also exempts
  // "--seed=" below, which would otherwise be refused for its empty value.
  EXPECT_EQ(Parse({"--", "-odd name.png"}).picture, "-odd name.png");
  EXPECT_EQ(Parse({"-"}).picture, "-");
  EXPECT_EQ(Parse({"--", "--seed="}).picture, "--seed=");
  // Only the end of the name decides: ".png" in the middle is fine as long as the name ends in
  // ".webp".
  const TRenderOptions beside = Parse({"--png-dir", "out", "-o", "out/frame-0001.png.webp"});
  EXPECT_EQ(beside.output, "out/frame-0001.png.webp") << "a WebP's name beside the frames";
}

// Spellings the library's parser adds, all harmless: a short option's value
// joined to it, a repeated option whose last value counts, and a flag given
// "=true".
TEST(RenderOptionsTest, TheLibrarysOwnSpellings) {
  const TRenderOptions joined = Parse({"-n30", "-s7", "-oout.webp"});
  EXPECT_EQ(joined.frames, 30);
  EXPECT_EQ(joined.seed, 7u);
  EXPECT_EQ(joined.output, "out.webp");
  // -n and --frames set the same field, so the last one wins across spellings too.
  EXPECT_EQ(Parse({"-n", "5", "--frames", "9"}).frames, 9);
  // Read as octal, "010" would give 8.
  EXPECT_EQ(Parse({"--quality", "010"}).quality, 10) << "decimal, as before, not octal";
  EXPECT_EQ(Parse({"--seed", "00"}).seed, 0u);
  EXPECT_TRUE(Parse({"--lossless=true"}).lossless);
  // The quality given, even at its default, is still refused with --lossless.
  EXPECT_THROW(Parse({"--quality", "75", "--lossless"}), TUsageError);
}

// Each message is matched as a substring, so a row like "not '-1'" pins only the quoted value
// while others spell out the whole range.
TEST(RenderOptionsTest, BadCommandLinesSayWhatIsWrong) {
  // Many numeric rows sit just outside a limit: 0 and 1000001 frames, 101 fps, seed 4294967296,
  // radius 65. In "3:1:2:4" the complaint is about y, because everything after the second colon
  // counts as y. The drop at frame 11 is well formed alone and fails only against the count of 10.
  const struct {
    std::vector<std::string_view> args;
    const char* message;
  } cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"-x"}, "unknown option '-x'"},
      {{"--lossless=yes"}, "--lossless takes no value"},
      {{"--frames"}, "--frames needs a value"},
      {{"--drop"}, "--drop needs a value"},
      {{"--drop-radius", "65"}, "--drop-radius must be a whole number from 0 to 64, not '65'"},
      {{"--drop-radius", "-1"}, "not '-1'"},
      {{"--frames", "0"}, "the frame count must be a whole number from 1 to 1000000, not '0'"},
      {{"--frames=1000001"}, "not '1000001'"},
      {{"-n", "12x"}, "not '12x'"},
      {{"-n", ""}, "not ''"},
      {{"--fps", "101"}, "--fps must be a whole number from 1 to 100"},
      {{"--fps", "-5"}, "not '-5'"},
      {{"--seed", "4294967296"}, "--seed must be a whole number from 0 to 4294967295"},
      {{"--seed", "-1"}, "not '-1'"},
      {{"--quality", "101"}, "--quality must be a whole number from 0 to 100"},
      {{"--quality", "0x10"}, "not '0x10'"},
      {{"--fps", "+5"}, "not '+5'"},
      {{"--fps", " 5"}, "not ' 5'"},
      {{"-n", "true"}, "not 'true'"},
      {{"--output"}, "--output needs a file name"},
      {{"-o", ""}, "--output needs a file name"},
      {{"--lossless=no"}, "--lossless takes no value"},
      {{"--speed", "3"}, "unknown option '--speed'"},
      {{"--bogus=3"}, "unknown option '--bogus=3'"},
      {{"-frames", "3"}, "unknown option '-frames'"},
      {{"--output="}, "--output needs a file name"},
      {{"--png-dir="}, "--png-dir needs a directory name"},
      // "--name=" is the option with an empty value, never the next argument.
      {{"--output=", "keep.png"}, "--output needs a file name"},
      {{"--png-dir=", "x"}, "--png-dir needs a directory name"},
      {{"--seed=", "photo.png"}, "--seed must be a whole number from 0 to 4294967295, not ''"},
      {{"--frames=", "3"}, "the frame count must be a whole number from 1 to 1000000, not ''"},
      {{"--fps=", "3"}, "not ''"},
      {{"--quality=", "3"}, "--quality must be a whole number from 0 to 100, not ''"},
      {{"--drop=", "1:2:3"}, "--drop takes FRAME:X:Y, like 11:200:150, not ''"},
      {{"--lossless="}, "--lossless takes no value"},
      {{"--help=", "x"}, "--help takes no value"},
      {{"--version="}, "--version takes no value"},
      {{"--bogus=", "x"}, "unknown option '--bogus='"},
      // The animation under a picture's name, or where the frames go.
      {{"-o", "out.png"}, "--output 'out.png': the output is an animated WebP; give it a name "
                          "that ends in .webp, not in .png"},
      {{"-o", "dir/OUT.PNG"}, "not in .png"},
      {{"--output=a.jpg"}, "not in .jpg"},
      {{"-o", "b.JPeg"}, "not in .jpeg"},
      {{"-o", "c.bmp"}, "not in .bmp"},
      {{"--png-dir", "clash", "-o", "clash/frame-0001.png"}, "not in .png"},
      {{"--drop", "3:10"}, "--drop takes FRAME:X:Y"},
      {{"--drop", "0:10:10"}, "a drop's frame must be a whole number from 1"},
      {{"--drop", "3:-1:10"}, "a drop's x must be"},
      {{"--drop", "3:1:y"}, "a drop's y must be"},
      {{"--drop", "3:1:2:4"}, "a drop's y must be"},
      {{"-n", "10", "--drop", "11:5:5"}, "a drop at frame 11 comes after the last frame, 10"},
      {{"--lossless", "--quality", "50"}, "--quality is for lossy output"},
      {{"a.png", "b.png"}, "one picture at most: 'a.png' and 'b.png'"},
  };
  // An exception of another type is not caught here, so it fails the test and the remaining rows
  // do not run.
  for (const auto& c : cases) {
    std::string joined;
    for (std::string_view a : c.args) joined += std::string(a) + " ";
    try {
      Parse(c.args);
      ADD_FAILURE() << joined << ": accepted";
    } catch (const TUsageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << joined << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace pondrel
