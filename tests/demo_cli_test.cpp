// pondrel-demo's command line and picture files, with no display: a bad
// argument or file must be reported before any window is asked for.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <pondrel/engine/pondrel_version.h>

#include "tests/test_files.h"

namespace pondrel {
namespace {

using testing::ReadBytes;
using testing::TRun;
using testing::TTempDir;
using testing::WriteBytes;
using testing::WriteTestPicture;

// Gives each test its own temporary directory and passes it to the program as its directory, which
// lets the last test name pictures by bare file name.
class DemoCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The last test expects "no display found", which a display or a forced SDL driver on the
    // machine running the tests could change. The variables are removed from this process and not
    // put back.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) unsetenv(name);
  }
  TRun Demo(const std::vector<std::string>& args) {
    return testing::Run(PONDREL_DEMO, args, dir_, {.dir = dir_.path()});
  }
  TTempDir dir_;
};

// For non-empty text, true when the first newline is also the last character: "a\n" gives 1 == 1,
// while "a\nb\n" gives 1 == 3. A missing final newline fails too.
bool OneLine(const std::string& text) { return text.find('\n') == text.size() - 1; }

TEST_F(DemoCliTest, HelpAndVersion) {
  for (const char* flag : {"-h", "--help"}) {
    const TRun help = Demo({flag});
    EXPECT_EQ(help.exit_code, 0);
    // rfind with position 0 can match only at the start, so this is a "starts with" test; the rest
    // of the help text is left free.
    EXPECT_EQ(
        help.out.rfind("Usage: pondrel-demo [--seed N] [--drop-radius R] [--full-size] [PICTURE]\n",
                       0),
        0u)
        << help.out;
    for (const char* option : {"--seed N", "--drop-radius R", "--full-size"})
      EXPECT_NE(help.out.find(option), std::string::npos) << option;
    EXPECT_TRUE(help.err.empty()) << help.err;
  }
  const TRun version = Demo({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, std::string("pondrel-demo ") + PONDREL_VERSION + "\n");
  // What cannot be written is an error, not a success.
  for (const char* flag : {"--help", "--version"}) {
    // On Linux, every write to /dev/full fails with "no space left". Output is often buffered, so
    // the failure may appear only on a flush, and the program has to check for it before choosing
    // its exit code.
    const TRun lost = testing::Run(PONDREL_DEMO, {flag}, dir_, {.out = "/dev/full"});
    EXPECT_EQ(lost.exit_code, 1) << flag;
    EXPECT_EQ(lost.err, "pondrel-demo: cannot write standard output: No space left on device\n");
  }
}

TEST_F(DemoCliTest, BadArgumentsAndFilesGiveOneLineAndTheirExitCode) {
  WriteTestPicture(dir_ / "good.png", 30, 20);
  const std::string good = ReadBytes(dir_ / "good.png");
  WriteBytes(dir_ / "empty.png", "");
  WriteBytes(dir_ / "letter.txt", "Dear user,");
  // Half the file keeps the PNG signature, so it is recognised as PNG and fails later, in
  // decoding; letter.txt fails at recognition.
  WriteBytes(dir_ / "cut.png", good.substr(0, good.size() / 2));
  std::string huge = good;  // IHDR width and height, big-endian
  // Offset 16 is past the 8-byte signature and the chunk's 4-byte length and 4-byte type. Each
  // side becomes 00 01 00 00, or 65536. The explicit length 8 is needed because the string holds
  // zero bytes. The chunk's checksum no longer matches, yet the size is what must be reported.
  huge.replace(16, 8, std::string("\x00\x01\x00\x00\x00\x01\x00\x00", 8));
  WriteBytes(dir_ / "huge.png", huge);
  const auto at = [&](const char* name) { return (dir_ / name).string(); };

  // Exit code 2 stands for a bad command line and 1 for a file that cannot be used. The message
  // need only occur somewhere in the error output, so some entries give just a part. 4294967296 is
  // 2^32, one past the largest seed. An empty value after "=" is an error in itself: "--seed="
  // must not take the following "good.png" as its value.
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string message;
  } cases[] = {
      {{"--fullscreen"},
       2,
       "pondrel-demo: unknown option '--fullscreen' (see pondrel-demo --help)"},
      {{at("good.png"), at("good.png")}, 2, "pondrel-demo: one picture at most"},
      {{"--seed"}, 2, "pondrel-demo: --seed needs a value (see pondrel-demo --help)"},
      {{"--seed", "x"}, 2, "--seed must be a whole number from 0 to 4294967295, not 'x'"},
      {{"--seed=-1"}, 2, "--seed must be a whole number from 0 to 4294967295, not '-1'"},
      {{"--seed", "4294967296"}, 2, "from 0 to 4294967295, not '4294967296'"},
      {{"--seed", "12z"}, 2, "from 0 to 4294967295, not '12z'"},
      {{"--seed="}, 2, "--seed must be a whole number from 0 to 4294967295, not ''"},
      {{"--seed=", "good.png"}, 2, "--seed must be a whole number from 0 to 4294967295, not ''"},
      {{"--full-size=", "good.png"}, 2, "pondrel-demo: --full-size takes no value"},
      {{at("missing.png")}, 1, "pondrel-demo: cannot open '" + at("missing.png") + "': No such"},
      {{dir_.path().string()}, 1, "pondrel-demo: '" + dir_.path().string() + "' is a directory"},
      {{at("empty.png")}, 1, "pondrel-demo: '" + at("empty.png") + "' is empty"},
      {{at("letter.txt")}, 1, "is not a PNG, JPEG or BMP file"},
      {{at("cut.png")}, 1, "is a damaged or unsupported PNG file"},
      {{at("huge.png")}, 1, "is 65536 x 65536 pixels; pictures may be up to 16383 pixels a side"},
  };
  for (const auto& c : cases) {
    const TRun run = Demo(c.args);
    SCOPED_TRACE(c.args.front());
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_TRUE(OneLine(run.err)) << run.err;
    // Errors belong on standard error alone, so that a caller reading standard output gets nothing
    // from a failed run.
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
}

TEST_F(DemoCliTest, AGoodPictureIsReadAndThenTheDisplayIsLookedFor) {
  for (const char* name : {"pic.png", "pic.jpg", "pic.bmp", "-dash.png"}) {
    WriteTestPicture(dir_ / name, 25, 17);
    const std::string path = (dir_ / name).string();
    // A name that starts with a dash would be read as an option, so "--" ends the options first.
    // The other pictures go by full path.
    const TRun run = Demo(name[0] == '-' ? std::vector<std::string>{"--", name}
                                         : std::vector<std::string>{path});
    SCOPED_TRACE(name);
    // Picture errors come before the search for a display, so reaching the display message shows
    // that the file was accepted. The run still ends with 1, as no window can open.
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err.rfind("pondrel-demo: no display found: ", 0), 0u) << run.err;
    EXPECT_TRUE(OneLine(run.err)) << run.err;
  }
  // The options that take effect in the window leave the picture's checks as they were.
  WriteTestPicture(dir_ / "pic.png", 25, 17);
  // Covers both ends of the seed range, both ways of giving a value, and a run with no picture
  // named, which must get as far as the display too.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--seed", "7", "pic.png"}, {"--seed=4294967295", "pic.png"},
        {"--full-size", "pic.png"}, {"--full-size", "--seed", "0"}}) {
    const TRun run = Demo(args);
    SCOPED_TRACE(args.front());
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err.rfind("pondrel-demo: no display found: ", 0), 0u) << run.err;
  }
}

}  // namespace
}  // namespace pondrel
