// pondrel-render run as a user runs it, with fixture pictures made here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <stb_image.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webp/demux.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "demo/demo_rain.h"
#include "engine/ripple_engine.h"
#include "picture/builtin_picture.h"
#include "tests/test_files.h"
#include "tools/render_options.h"

namespace pondrel {
namespace {

using testing::ReadBytes;
using testing::Rgb;
using testing::Run;
using testing::TestPicture;
using testing::TRun;
using testing::TTempDir;
using testing::WriteBytes;
using testing::WriteTestPicture;

// Runs the program to its end and collects exit code, stdout and stderr. It suits tests that need
// nothing special of the process; those that need limits, closed descriptors, a umask or a signal
// sent midway use Start and Finish instead.
TRun Render(const TTempDir& dir, const std::vector<std::string>& args) {
  return Run(PONDREL_RENDER, args, dir);
}

// Counts newline characters, so a last line without one is not counted: "a\nb" gives 1. Tests use
// it to show that an error is one whole line and that no progress line came before it.
int Lines(const std::string& text) {
  int lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

// What the renderer promises: the engine at the demo's strength (and the
// drop radius given), and on each frame the scripted drops in the order
// given, then one random drop from the seed, then DrawImage.
std::vector<std::vector<unsigned char>> EngineFrames(const TBitmap& picture, std::uint32_t seed,
                                                     int frames,
                                                     const std::vector<TScriptedDrop>& drops,
                                                     std::int32_t drop_radius = 0) {
  // `frame` is both the picture the engine starts from and the bitmap each DrawImage writes to, so
  // it has the right size throughout.
  TBitmap frame = picture;
  TPondrel water(frame);
  // Must equal the strength the renderer uses, or every exact comparison below fails.
  water.SetPuissance(800);
  // 0 gives the plus-shaped drop, which is also what the renderer draws when no --drop-radius is
  // given.
  water.SetDropRadius(drop_radius);
  TDemoRain rain(seed);
  std::vector<std::vector<unsigned char>> rgb;
  // Frames count from 1, as in --drop, while the result is indexed from 0: frame f is element f -
  // 1. The whole list is scanned for each frame, so drops may be listed out of frame order and
  // those of one frame still keep their order among themselves.
  for (int f = 1; f <= frames; ++f) {
    for (const TScriptedDrop& d : drops)
      if (d.Frame == f) water.Drop(d.X, d.Y);
    // Scripted drops must come before this one: where two drops overlap, the order shows in the
    // pixels, and the first test is built to notice it.
    rain.Fall(water);
    water.DrawImage(frame);
    rgb.push_back(Rgb(frame));
  }
  return rgb;
}

// Decodes to three bytes a pixel whatever the file holds, the same layout as EngineFrames gives,
// so the two compare with ==. A missing or damaged file gives an empty vector, which fails the
// comparison instead of stopping the test program.
std::vector<unsigned char> PngRgb(const std::filesystem::path& path) {
  int w = 0, h = 0, n = 0;
  const std::unique_ptr<stbi_uc, void (*)(void*)> data(stbi_load(path.c_str(), &w, &h, &n, 3),
                                                       stbi_image_free);
  if (!data) return {};
  // The cast comes first so that the product is computed as size_t rather than int.
  return {data.get(), data.get() + static_cast<std::size_t>(w) * h * 3};
}

// `end_ms` is the time from the start of the animation at which the frame stops showing, not its
// length: at 40 fps the third frame has 75.
struct TDecodedFrame {
  std::vector<unsigned char> rgb;
  int end_ms;
};

// Every frame of an animated WebP, as the browser would show it.
std::vector<TDecodedFrame> DecodeWebP(const std::string& bytes, WebPAnimInfo& info) {
  // Only points into `bytes`, which must stay alive and unchanged for as long as the decoder is
  // used.
  const WebPData data{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
  WebPAnimDecoderOptions options;
  WebPAnimDecoderOptionsInit(&options);
  options.color_mode = MODE_RGBA;
  const std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> decoder(
      WebPAnimDecoderNew(&data, &options), WebPAnimDecoderDelete);
  // `info` is filled here and not before, so callers pass it zeroed; after bytes that are no
  // animated WebP, a check of its canvas size then fails plainly.
  if (!decoder || !WebPAnimDecoderGetInfo(decoder.get(), &info)) return {};
  std::vector<TDecodedFrame> frames;
  while (WebPAnimDecoderHasMoreFrames(decoder.get())) {
    std::uint8_t* rgba = nullptr;
    int end_ms = 0;
    // A frame that fails to decode discards those before it too: the result is the whole animation
    // or nothing, so a file cut short can't pass for a shorter render.
    if (!WebPAnimDecoderGetNext(decoder.get(), &rgba, &end_ms)) return {};
    TDecodedFrame frame{{}, end_ms};
    // The canvas belongs to the decoder and is overwritten by the next call, hence the copy. Alpha
    // is dropped to match the three-byte layout: pixel 2 takes bytes 8, 9 and 10 and leaves 11.
    for (std::size_t i = 0; i < std::size_t{info.canvas_width} * info.canvas_height; ++i)
      frame.rgb.insert(frame.rgb.end(), rgba + 4 * i, rgba + 4 * i + 3);
    frames.push_back(std::move(frame));
  }
  return frames;
}

// How a started pondrel-render finds its process: by default stdin from
// /dev/null, stdout and stderr in files of its folder, no limits.
struct TStartSettings {
  // Every file it writes is cut there, and a write past it fails (EFBIG).
  rlim_t file_size_limit = RLIM_INFINITY;
  // These are closed after the redirections, so an entry here wins over `out` and `err`.
  std::vector<int> closed = {};  // standard descriptors it starts without
  // A negative value means a file in the folder. The caller keeps ownership of a descriptor given
  // here and closes its own copy after the run.
  int out = -1, err = -1;        // descriptors to give it as stdout and stderr
  mode_t umask = 022;
  // Read when the settings are made, so a TScopedEnv has to exist before the call to Start for the
  // render to see its variable.
  std::vector<std::string> env = testing::CurrentEnvironment();
};

// A pondrel-render started in the background. The signals it starts with are
// the defaults, whatever this process does with them.
pid_t Start(const TTempDir& dir, const std::vector<std::string>& args,
            const TStartSettings& settings = {}) {
  // argv and envp hold pointers into `args` and `settings.env`, not copies. The const_cast is
  // needed for execve's signature; execve does not write to the strings.
  std::vector<char*> argv = {const_cast<char*>(PONDREL_RENDER)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : settings.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // Built before the fork, like the argument arrays, so the child has no strings or vectors to
  // allocate between fork and execve.
  const std::string out = (dir / "run.out").string(), err = (dir / "run.err").string();
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int o =
        settings.out >= 0 ? settings.out : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e =
        settings.err >= 0 ? settings.err : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // dup2 also clears close-on-exec on the copy: a pipe end opened with O_CLOEXEC reaches the
    // program as its stdout or stderr, while the original number closes at execve. Exit code 127
    // marks a failed setup, which a test can't confuse with the renderer's own 1 or 2.
    if (in < 0 || o < 0 || e < 0 || dup2(in, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(127);
    // Has to follow the dup2 calls, which would otherwise fill the numbers again.
    for (const int fd : settings.closed) close(fd);
    // Soft and hard limit alike, so the program can't raise it again without privilege. It holds
    // for run.out and run.err too when they are files, so a run under a small limit must also
    // print little.
    const rlimit limit{settings.file_size_limit, settings.file_size_limit};
    // An ignored signal stays ignored across execve. Without this reset, a test process that
    // ignores SIGPIPE or SIGXFSZ would hide whether the renderer deals with them itself.
    for (const int signal : {SIGPIPE, SIGXFSZ, SIGHUP, SIGINT, SIGTERM})
      std::signal(signal, SIG_DFL);
    // Set after run.out and run.err are created, so it governs just the files the program makes.
    umask(settings.umask);
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve fails. _exit skips the exit handlers and buffered output that the
    // child shares with the test process.
    _exit(127);
  }
  return pid;
}

// Waits for a started render to end; exit_code is -1 when a signal ended it.
TRun Finish(const TTempDir& dir, pid_t pid) {
  // The files are read after the wait, when the output is complete. If Start was given a
  // descriptor for stdout or stderr, the matching file was not written by that run, and the field
  // here says nothing about it.
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadBytes(dir / "run.out"),
          ReadBytes(dir / "run.err")};
}

// The names in `folder`, but for the files a run's output is collected in.
std::set<std::string> Names(const std::filesystem::path& folder) {
  // Folders and links count as names, but their contents are not entered. Being a set, the result
  // does not depend on the order in which the directory lists them, and a forgotten temporary file
  // shows up as an extra name.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name != "run.out" && name != "run.err") names.insert(name);
  }
  return names;
}

// Sets an environment variable for the renders of one test.
class TScopedEnv {
 public:
  // Keeps the pointer to the name, not a copy, and needs it again in the destructor; a string
  // literal does. The variable is gone from the environment afterwards, even when an ASSERT leaves
  // the test early.
  TScopedEnv(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
  TScopedEnv(const TScopedEnv&) = delete;
  TScopedEnv& operator=(const TScopedEnv&) = delete;
  ~TScopedEnv() { unsetenv(name_); }

 private:
  const char* name_;
};

// Compares the renderer with EngineFrames byte by byte, through both of its outputs: the PNG
// frames and the lossless WebP. Lossless matters here, since a lossy frame would never match
// exactly.
TEST(RenderCliTest, FramesAreWhatTheEngineDrawsForTheSameDrops) {
  const TTempDir dir;
  WriteTestPicture(dir / "pic.png", 48, 36);
  // A drop beside the rain's first one, so that their arms overlap and the
  // order of the two shows; and two drops on neighbouring cells in one frame.
  const TDropPlace rain = TDemoRain(77).Next(48, 36);
  // With these bounds the neighbouring drop at X + 1 is at column 46 at most, one short of the
  // last column 47, and Y at 34 at most, one short of the last row 35. Should the random sequence
  // change, this stops the test before it loses its point.
  ASSERT_TRUE(rain.X >= 1 && rain.X <= 45 && rain.Y >= 1 && rain.Y <= 34) << "inside the border";
  const TScriptedDrop beside{1, rain.X + 1, rain.Y};
  // Out of frame order on purpose: what counts is each drop's frame and the order within a frame.
  // The last one hits the top right corner pixel on the final frame.
  const std::vector<TScriptedDrop> drops = {
      {5, 20, 15}, {1, 10, 10}, beside, {5, 21, 15}, {12, 47, 0}};
  std::vector<std::string> args = {(dir / "pic.png").string(),
                                   "--frames",
                                   "12",
                                   "--fps",
                                   "40",
                                   "--seed",
                                   "77",
                                   "--lossless",
                                   "-o",
                                   (dir / "out.webp").string(),
                                   "--png-dir",
                                   (dir / "frames").string()};
  for (const TScriptedDrop& d : drops) {
    // The option's form is frame:x:y, so the first drop becomes "5:20:15".
    args.insert(args.end(), {"--drop", std::to_string(d.Frame) + ":" + std::to_string(d.X) + ":" +
                                           std::to_string(d.Y)});
  }
  const TRun run = Render(dir, args);
  ASSERT_EQ(run.exit_code, 0) << run.err;

  const auto want = EngineFrames(TestPicture(48, 36), 77, 12, drops);
  for (int f = 1; f <= 12; ++f) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%04d.png", f);
    EXPECT_EQ(PngRgb(dir / "frames" / name), want[f - 1]) << name;
  }

  WebPAnimInfo info{};
  const std::vector<TDecodedFrame> frames = DecodeWebP(ReadBytes(dir / "out.webp"), info);
  EXPECT_EQ(info.canvas_width, 48u);
  EXPECT_EQ(info.canvas_height, 36u);
  EXPECT_EQ(info.loop_count, 0u) << "loops forever";
  ASSERT_EQ(frames.size(), 12u);
  for (int f = 0; f < 12; ++f) {
    EXPECT_EQ(frames[f].rgb, want[f]) << "WebP frame " << f + 1;
    // 1000 ms / 40 fps is 25 ms a frame, so frame 1 ends at 25 and frame 12 at 300.
    EXPECT_EQ(frames[f].end_ms, 25 * (f + 1)) << "40 fps";
  }
  // Keeps the comparisons above from passing on a picture that never changes.
  EXPECT_NE(want.front(), want.back()) << "the water moved";
}

TEST(RenderCliTest, EveryDropTakesTheDropRadiusGiven) {
  const TTempDir dir;
  WriteTestPicture(dir / "pic.png", 48, 36);
  const TRun run =
      Render(dir, {(dir / "pic.png").string(), "--frames", "6", "--seed", "5", "--lossless",
                   "--drop", "1:20:15", "--drop-radius", "6", "-o", (dir / "out.webp").string(),
                   "--png-dir", (dir / "frames").string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto want = EngineFrames(TestPicture(48, 36), 5, 6, {{1, 20, 15}}, 6);
  // Shows that the radius makes a difference for this seed and size. Were the two alike, the frame
  // checks below would also pass with the option ignored.
  EXPECT_NE(want, EngineFrames(TestPicture(48, 36), 5, 6, {{1, 20, 15}}))
      << "round drops give other frames than the plus";
  for (int f = 1; f <= 6; ++f) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%04d.png", f);
    EXPECT_EQ(PngRgb(dir / "frames" / name), want[f - 1]) << name;
  }
}

TEST(RenderCliTest, WithoutAPictureItRendersTheBuiltInOne) {
  const TTempDir dir;
  const TRun run = Render(dir, {"-n", "3", "--lossless", "-o", (dir / "out.webp").string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  WebPAnimInfo info{};
  const std::vector<TDecodedFrame> frames = DecodeWebP(ReadBytes(dir / "out.webp"), info);
  EXPECT_EQ(info.canvas_width, 435u);
  EXPECT_EQ(info.canvas_height, 503u);
  // Seed 1 and radius 0 stand for the options left out above, so this also fixes the renderer's
  // defaults for them.
  const auto want = EngineFrames(BuiltinPicture(), 1, 3, {});
  ASSERT_EQ(frames.size(), 3u);
  for (int f = 0; f < 3; ++f) EXPECT_EQ(frames[f].rgb, want[f]) << "frame " << f + 1;
}

TEST(RenderCliTest, SameSeedSameBytesOtherSeedOtherAnimation) {
  const TTempDir dir;
  WriteTestPicture(dir / "pic.bmp", 40, 30);
  // Each output gets a frames folder of its own, its name with ".d" added, so that runs a and b
  // can be compared frame by frame as well.
  const auto render = [&](const char* seed, const char* out) {
    const TRun run = Render(dir, {(dir / "pic.bmp").string(), "-n", "20", "-s", seed, "-o",
                                  (dir / out).string(), "--png-dir", (dir / out).string() + ".d"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return ReadBytes(dir / out);
  };
  const std::string first = render("5", "a.webp");
  const std::string again = render("5", "b.webp");
  const std::string other = render("6", "c.webp");
  ASSERT_FALSE(first.empty());
  // A WebP file is a RIFF container: "RIFF" in bytes 0 to 3, a length in 4 to 7, "WEBP" in 8 to
  // 11.
  EXPECT_EQ(first.substr(0, 4), "RIFF");
  EXPECT_EQ(first.substr(8, 4), "WEBP");
  // Whole files are compared, so nothing that varies between runs, such as a time, may get into
  // the output.
  EXPECT_EQ(first, again);
  EXPECT_NE(first, other);
  for (int f = 1; f <= 20; ++f) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%04d.png", f);
    EXPECT_EQ(ReadBytes((dir / "a.webp").string() + ".d" + name),
              ReadBytes((dir / "b.webp").string() + ".d" + name));
  }
}

TEST(RenderCliTest, ReportsProgressAndResultInPlainLinesWithoutATerminal) {
  const TTempDir dir;
  const TScopedEnv rarely("PONDREL_PROGRESS_SECONDS", "100000");  // a line per tenth only
  WriteTestPicture(dir / "pic.png", 20, 10);
  const TRun run = Render(dir, {(dir / "pic.png").string(), "-n", "40", "-o",
                                (dir / "out.webp").string(), "--fps", "20"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.err.find("pondrel-render: frame 4/40\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("pondrel-render: frame 40/40\n"), std::string::npos) << run.err;
  // A tenth of 40 frames is 4, so lines come at 4, 8 and so on to 40: ten in all. The count also
  // shows that nothing else is written to stderr.
  EXPECT_EQ(Lines(run.err), 10) << run.err;
  EXPECT_EQ(run.err.find('\r'), std::string::npos) << "no bar when not on a terminal";
  EXPECT_NE(
      run.out.find("wrote '" + (dir / "out.webp").string() + "': 40 frames of 20 x 10 at 20 fps"),
      std::string::npos)
      << run.out;
}

TEST(RenderCliTest, ALineComesWheneverTheIntervalHasPassed) {
  const TTempDir dir;
  WriteTestPicture(dir / "pic.png", 20, 10);
  const TScopedEnv always("PONDREL_PROGRESS_SECONDS", "0");
  const TRun run =
      Render(dir, {(dir / "pic.png").string(), "-n", "25", "-o", (dir / "out.webp").string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // With an interval of 0 it has passed at each frame, so there are 25 lines rather than the one
  // for each tenth.
  EXPECT_EQ(Lines(run.err), 25) << run.err;
  EXPECT_NE(run.err.find("pondrel-render: frame 1/25\npondrel-render: frame 2/25\n"),
            std::string::npos)
      << run.err;
}

// More frames than the encoder holds at once: runs of 100, 100 and one frame.
TEST(RenderCliTest, ALongRenderIsStreamedInRunsThatPlayAsOne) {
  const TTempDir dir;
  WriteTestPicture(dir / "pic.png", 20, 10);
  const TRun run = Render(dir, {(dir / "pic.png").string(), "-n", "201", "--fps", "50", "-s", "3",
                                "--lossless", "-o", (dir / "out.webp").string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  WebPAnimInfo info{};
  const std::vector<TDecodedFrame> frames = DecodeWebP(ReadBytes(dir / "out.webp"), info);
  EXPECT_EQ(info.loop_count, 0u);
  const auto want = EngineFrames(TestPicture(20, 10), 3, 201, {});
  ASSERT_EQ(frames.size(), 201u);
  for (int f = 0; f < 201; ++f) {
    EXPECT_EQ(frames[f].rgb, want[f]) << "frame " << f + 1;
    // Times have to run on across the joins: at 20 ms a frame, frame 100 ends at 2000 and frame
    // 101, the first of the second run, at 2020.
    EXPECT_EQ(frames[f].end_ms, 20 * (f + 1)) << "frame " << f + 1;
  }
}

TEST(RenderCliTest, StandardOutputGetsTheSameAnimationAsAFile) {
  const TTempDir dir;
  WriteTestPicture(dir / "pic.png", 30, 20);
  const TRun file =
      Render(dir, {(dir / "pic.png").string(), "-n", "30", "-o", (dir / "out.webp").string()});
  ASSERT_EQ(file.exit_code, 0) << file.err;
  const TRun piped = Render(dir, {(dir / "pic.png").string(), "-n", "30", "-o", "-"});
  ASSERT_EQ(piped.exit_code, 0) << piped.err;
  // Equal bytes also mean that no message got into the stream.
  EXPECT_EQ(piped.out, ReadBytes(dir / "out.webp"));
  // The closing line goes to stderr here, because stdout carries the animation; with a file name
  // it is on stdout.
  EXPECT_NE(piped.err.find("pondrel-render: wrote standard output: 30 frames"), std::string::npos)
      << piped.err;
  // Nothing but the picture and the first run's file: writing to stdout leaves no file in this
  // folder.
  EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"out.webp", "pic.png"}));
}

// The frames of an animated WebP file, or none when it is not one.
std::size_t FramesIn(const std::filesystem::path& path) {
  WebPAnimInfo info{};
  return DecodeWebP(ReadBytes(path), info).size();
}

// The last line of a program's output, without its newline.
std::string LastLine(const std::string& text) {
  // For "a\nb\n", `end` is 3, just before the final newline; the search back from index 2 finds
  // the newline at 1, and the result is the one character from 2, "b".
  const std::size_t end = text.ends_with('\n') ? text.size() - 1 : text.size();
  const std::size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
  // With no earlier newline, `start` is npos and start + 1 wraps to 0, so the length is `end` and
  // the whole text is returned, less its newline.
  return text.substr(start == std::string::npos ? 0 : start + 1, end - (start + 1));
}

TEST(RenderCliTest, AFailedWriteIsAnErrorAndLeavesNoFileCutShort) {
  const TTempDir dir;
  WriteTestPicture(dir / "pic.png", 40, 30);
  const std::string pic = (dir / "pic.png").string();
  const std::string out = (dir / "out.webp").string();
  // Every write past 600 bytes of a file fails: the WebP of 8 lossless frames
  // is larger, and so is some PNG frame, as the water grows rougher.
  constexpr rlim_t kLimit = 600;
  // The old output must still be there, unchanged, after each failed run, which a renderer writing
  // straight into the file could not manage.
  WriteBytes(dir / "out.webp", "the previous render");
  {
    const TRun run = Finish(
        dir, Start(dir, {pic, "-n", "8", "--lossless", "-o", out}, {.file_size_limit = kLimit}));
    EXPECT_EQ(run.exit_code, 1);
    // rfind with position 0 can match at the very start only, so comparing with 0 means "begins
    // with". The text after the system's message is left open.
    EXPECT_EQ(
        LastLine(run.err).rfind("pondrel-render: cannot write '" + out + "': File too large", 0),
        0u)
        << run.err;
    EXPECT_EQ(run.out.find("wrote"), std::string::npos) << run.out;
    EXPECT_EQ(ReadBytes(dir / "out.webp"), "the previous render");
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"out.webp", "pic.png"}));
  }
  {
    const TRun run = Finish(dir, Start(dir,
                                       {pic, "-n", "8", "--lossless", "-o", out, "--png-dir",
                                        (dir / "frames").string()},
                                       {.file_size_limit = kLimit}));
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out.find("wrote"), std::string::npos) << run.out;
    EXPECT_EQ(ReadBytes(dir / "out.webp"), "the previous render");
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"frames", "out.webp", "pic.png"}));
    // Frames up to the one that failed are whole; that one and later are not there.
    const std::string prefix =
        "pondrel-render: cannot write '" + (dir / "frames").string() + "/frame-000";
    const std::string last = LastLine(run.err);
    ASSERT_EQ(last.rfind(prefix, 0), 0u) << run.err;
    EXPECT_NE(last.find(".png': File too large"), std::string::npos) << run.err;
    // Which frame outgrows the limit depends on how well it compresses, so the test takes it from
    // the message. For "frame-0004.png" this is 4, and frames 1 to 3 must then exist whole and be
    // the only names in the folder.
    const int failed = last[prefix.size()] - '0';
    const auto want = EngineFrames(TestPicture(40, 30), 1, 8, {});
    std::set<std::string> whole;
    for (int f = 1; f < failed; ++f) {
      const std::string name = "frame-000" + std::to_string(f) + ".png";
      whole.insert(name);
      EXPECT_EQ(PngRgb(dir / "frames" / name), want[f - 1]) << name;
    }
    // Rules out both a cut frame under its final name and a temporary file left beside the good
    // ones.
    EXPECT_EQ(Names(dir / "frames"), whole);
  }
}

TEST(RenderCliTest, AnOutputThatIsNoPlainFileOrIsThePictureIsRefusedBeforeTheWork) {
  const TTempDir dir;
  // A picture whose name says nothing of its kind, as an output's may.
  WriteTestPicture(dir / "pic.png", 30, 20);
  std::filesystem::rename(dir / "pic.png", dir / "pic");
  const std::string picture = ReadBytes(dir / "pic");
  std::filesystem::create_directory(dir / "folder");
  // Opening a pipe for writing blocks until someone reads it, so the renderer has to refuse it
  // before opening or the test would hang.
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0644), 0);
  // The hard link and the symbolic link below reach the picture under names that look like proper
  // outputs. Comparing paths as text would miss them; the files themselves must be compared.
  std::filesystem::create_hard_link(dir / "pic", dir / "same.webp");
  std::filesystem::create_symlink("pic", dir / "link.webp");
  const struct {
    const char* output;
    const char* message;
  } cases[] = {
      {"folder", "it is a folder"},
      {"pipe", "it is not a regular file; give a file name, or - for standard output"},
      {"pic", "it is the input picture"},
      {"same.webp", "it is the input picture"},
      {"link.webp", "it is the input picture"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const std::string output = (dir / c.output).string();
    // Without the check first, 150 frames would bring progress lines.
    const TRun run = Render(dir, {(dir / "pic").string(), "-o", output});
    // Status 1 is for trouble with files, 2 for a command line that is wrong in itself.
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err.rfind("pondrel-render: cannot write '" + output + "': " + c.message, 0), 0u)
        << run.err;
    EXPECT_EQ(Lines(run.err), 1) << run.err;
  }
  // Covers the hard link and the symbolic link as well, since both lead to these same bytes.
  EXPECT_EQ(ReadBytes(dir / "pic"), picture);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
  EXPECT_TRUE(std::filesystem::is_fifo(dir / "pipe"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.webp"));
  EXPECT_EQ(Names(dir.path()),
            (std::set<std::string>{"folder", "link.webp", "pic", "pipe", "same.webp"}));
}

// Outputs that would replace a picture, a frame or the frames' folder, and
// options whose "=" is followed by nothing: refused in one line, exit status
// 2, before a frame is drawn, every file as it was.
TEST(RenderCliTest, AnOutputThatWouldReplaceAPictureOrAFrameIsRefusedBeforeTheWork) {
  const TTempDir dir;
  WriteTestPicture(dir / "pic.png", 12, 8);
  WriteBytes(dir / "keep.png", "a picture to keep");
  std::filesystem::create_directory(dir / "clash");
  WriteBytes(dir / "clash" / "frame-0001.png", "an older frame");
  // Links to a frame of this render and to the folder, neither there yet.
  std::filesystem::create_symlink("clash/frame-0003.png", dir / "to-frame.webp");
  // Neither target exists, so the clash can't be found by comparing existing files; the renderer
  // has to follow the link and work out where it would lead.
  std::filesystem::create_symlink("new", dir / "to-folder.webp");
  const std::string pic = (dir / "pic.png").string();
  const auto at = [&](const char* name) { return (dir / name).string(); };
  // The first four cases are options with an empty value followed by a file name that must not be
  // taken as the value or written to. The next three go by the ending of the output, in upper case
  // too. The rest clash with --png-dir: a frame's name, a link to a frame, and the folder itself
  // spelled with "/./", "/../", a trailing slash or through a link.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{pic, "--output=", at("keep.png"), "-n", "1"}, "--output needs a file name"},
      {{"--seed=", at("keep.png"), "-o", at("out.webp")}, "--seed must be a whole number"},
      {{pic, "--png-dir=", at("clash"), "-o", at("out.webp")}, "--png-dir needs a directory"},
      {{pic, "--lossless=", "-o", at("out.webp")}, "--lossless takes no value"},
      {{pic, "-o", at("keep.png")}, "the output is an animated WebP"},
      {{pic, "-o", at("out.PNG")}, "the output is an animated WebP"},
      {{pic, "-o", at("out.jpeg")}, "not in .jpeg"},
      {{pic, "-n", "3", "--png-dir", at("clash"), "-o", at("clash/frame-0001.png")}, "not in .png"},
      {{pic, "-n", "3", "--png-dir", at("clash"), "-o", at("to-frame.webp")},
       "--output '" + at("to-frame.webp") + "' is '" + at("clash/frame-0003.png") +
           "', one of the frames --png-dir writes"},
      {{pic, "-n", "3", "--png-dir", at("new"), "-o", at("new")},
       "--output '" + at("new") + "' is the folder --png-dir names"},
      {{pic, "-n", "3", "--png-dir", at("clash") + "/./../new/", "-o", at("new")},
       "is the folder --png-dir names"},
      {{pic, "-n", "3", "--png-dir", at("clash") + "/../new", "-o", at("to-folder.webp")},
       "is the folder --png-dir names"},
  };
  for (const auto& c : cases) {
    const TRun run = Render(dir, c.args);
    SCOPED_TRACE(c.message);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.err.rfind("pondrel-render: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(Lines(run.err), 1) << "no frame was drawn: " << run.err;
    EXPECT_EQ(ReadBytes(dir / "keep.png"), "a picture to keep");
    // The names are checked after every case, since one wrong write would otherwise spoil the
    // starting point of the next.
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"clash", "keep.png", "pic.png",
                                                        "to-folder.webp", "to-frame.webp"}));
    EXPECT_EQ(Names(dir / "clash"), std::set<std::string>{"frame-0001.png"});
    EXPECT_EQ(ReadBytes(dir / "clash" / "frame-0001.png"), "an older frame");
  }
  // A frame's name beside the frames of a shorter render, and a WebP beside them, are fine.
  const TRun run = Render(dir, {pic, "-n", "2", "--png-dir", at("clash"), "-o",
                                at("clash/frame-0003.png.webp")});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const TRun other =
      Render(dir, {pic, "-n", "2", "--png-dir", at("clash"), "-o", at("to-frame.webp")});
  EXPECT_EQ(other.exit_code, 0) << other.err;
  // The link's own name ends in .webp, which is what the ending check goes by. Written through the
  // link, the animation lands in a file named .png.
  EXPECT_EQ(ReadBytes(dir / "clash" / "frame-0003.png").substr(8, 4), "WEBP")
      << "the link's target, no frame of 2";
}

TEST(RenderCliTest, ALinkIsWrittenThroughAndAPlantedPartFileIsNeverUsed) {
  const TTempDir dir;
  WriteTestPicture(dir / "pic.png", 30, 20);
  std::filesystem::create_directory(dir / "real");
  WriteBytes(dir / "real" / "target.webp", "the previous render");
  std::filesystem::create_symlink("real/target.webp", dir / "out.webp");
  // A link whose target is not there yet: the render must create real/new.webp and leave the link
  // a link.
  std::filesystem::create_symlink("real/new.webp", dir / "dangling.webp");
  // Predictable temporary names, beside the link and beside its target,
  // taken by links to a file to protect.
  WriteBytes(dir / "victim", "keep me");
  std::filesystem::create_symlink("victim", dir / "out.webp.part");
  std::filesystem::create_symlink("../victim", dir / "real" / "target.webp.part");
  std::filesystem::create_symlink("../victim", dir / "real" / "new.webp.part");
  for (const char* output : {"out.webp", "dangling.webp"}) {
    const TRun run =
        Render(dir, {(dir / "pic.png").string(), "-n", "3", "-o", (dir / output).string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(std::filesystem::is_symlink(dir / output)) << output;
  }
  EXPECT_EQ(ReadBytes(dir / "real" / "target.webp").substr(0, 4), "RIFF");
  // Same picture, seed and options, so both targets hold the same bytes.
  EXPECT_EQ(ReadBytes(dir / "real" / "target.webp"), ReadBytes(dir / "real" / "new.webp"));
  // Had a planted name been opened for writing, the link would have carried the animation into
  // this file.
  EXPECT_EQ(ReadBytes(dir / "victim"), "keep me");
  EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"dangling.webp", "out.webp", "out.webp.part",
                                                      "pic.png", "real", "victim"}));
  EXPECT_EQ(Names(dir / "real"), (std::set<std::string>{"new.webp", "new.webp.part", "target.webp",
                                                        "target.webp.part"}));
}

TEST(RenderCliTest, ASignalRemovesThePartFileKeepsTheOldOutputAndExits128PlusIt) {
  // The statuses are 128 plus the signal number: 1, 2 and 15. Finish gives -1 for a process killed
  // by a signal, so these values show that the renderer caught it, cleaned up and exited by
  // itself. The first pair is spelled out so that the list's element type can be deduced.
  for (const auto& [signal, exit_code] : {std::pair{SIGHUP, 129}, {SIGINT, 130}, {SIGTERM, 143}}) {
    SCOPED_TRACE(exit_code);
    const TTempDir dir;
    WriteBytes(dir / "out.webp", "the previous render");
    // A million frames, so that the render can't finish before the signal.
    const pid_t pid = Start(dir, {"-n", "1000000", "-o", (dir / "out.webp").string(), "--png-dir",
                                  (dir / "frames").string()});
    // Waits for the render to be under way: the first frame is in its folder.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // The number in the name has as many digits as the frame count, here seven, where short
    // renders have four. The deadline keeps a render that never starts from hanging the test.
    while (!std::filesystem::exists(dir / "frames" / "frame-0000001.png") &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(kill(pid, signal), 0);
    const TRun run = Finish(dir, pid);
    EXPECT_EQ(run.exit_code, exit_code) << run.err;
    EXPECT_EQ(ReadBytes(dir / "out.webp"), "the previous render");
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"frames", "out.webp"}));
    for (const std::string& name : Names(dir / "frames")) {
      // Finished frames may stay; a name with another ending would be a temporary file left
      // behind.
      EXPECT_TRUE(name.starts_with("frame-") && name.ends_with(".png")) << name;
    }
  }
}

// SIGTERM at random moments of a render that writes frame after frame: a
// tiny picture, so most of its time goes to creating, writing, renaming and
// removing files, where the signal may come between a file's creation and
// its record for removal. Whatever step each of the signals comes in, no
// temporary file is left, and the older animation stays.
TEST(RenderCliTest, SignalsAtRandomMomentsLeaveNoPartFile) {
  constexpr int kSignals = 200;
  const TTempDir dir;
  WriteTestPicture(dir / "tiny.png", 8, 8);
  const std::filesystem::path frames = dir / "frames", out = dir / "out.webp";
  WriteBytes(out, "the previous render");
  // A fixed seed repeats the same delays in each run of the test. Where a signal lands still
  // varies with the machine's timing.
  std::mt19937 random(22);
  std::uniform_int_distribution<int> delay_us(0, 1999);  // about 40 frames' time
  std::vector<std::string> left;
  for (int i = 0; i < kSignals; ++i) {
    const pid_t pid = Start(dir, {(dir / "tiny.png").string(), "-n", "1000000", "--png-dir",
                                  frames.string(), "-o", out.string()});
    // Under way, its handler set: the first frame is there.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!std::filesystem::exists(frames / "frame-0000001.png") &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The moment, not a wait: any delay must leave the same.
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    const TRun run = Finish(dir, pid);
    EXPECT_EQ(run.exit_code, 143) << run.err;
    // Leftovers of all the signals are gathered and checked once after the loop, so a failure
    // tells how many of the 200 left something.
    for (const std::string& name : Names(frames))
      if (!name.ends_with(".png")) left.push_back(name);
    // Needed for the next round: its wait looks for the first frame, and one left from this round
    // would end the wait before the new process has set its handler.
    std::filesystem::remove_all(frames);
  }
  EXPECT_EQ(left, std::vector<std::string>{}) << left.size() << " of " << kSignals << " signals";
  EXPECT_EQ(ReadBytes(out), "the previous render");
  EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"out.webp", "tiny.png"}));
}

TEST(RenderCliTest, HelpAndVersion) {
  const TTempDir dir;
  const TRun help = Render(dir, {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out.rfind("Usage: pondrel-render [OPTIONS] [PICTURE]\n", 0), 0u) << help.out;
  EXPECT_TRUE(help.err.empty());
  const TRun version = Render(dir, {"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, std::string("pondrel-render ") + PONDREL_VERSION + "\n");
}

// Lost output is an error: the help, the version, and the line that reports
// a render (whose animation is written all the same).
TEST(RenderCliTest, AStandardOutputThatCannotBeWrittenIsAnError) {
  // /dev/full accepts being opened but fails each write with "no space left", which stands in for
  // a full disk. Output is often buffered, so the error may show only when it is flushed; the
  // renderer must check that before it exits.
  const TTempDir dir;
  const std::string out = (dir / "out.webp").string();
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"}, {"--version"},
                                               {"-n", "2", "-o", out}}) {
    SCOPED_TRACE(args.front());
    const TRun run = testing::Run(PONDREL_RENDER, args, dir, {.out = "/dev/full"});
    EXPECT_EQ(run.exit_code, 1);
    // The last line only, because the render among the cases reports its progress on stderr first.
    EXPECT_EQ(LastLine(run.err),
              "pondrel-render: cannot write standard output: No space left on device");
  }
  // Written by the third case: the animation was in place before the report of it failed.
  EXPECT_EQ(FramesIn(out), 2u);
}

TEST(RenderCliTest, BadCommandLinesAndFilesFailWithOneLineAndWriteNothing) {
  const TTempDir dir;
  WriteTestPicture(dir / "pic.png", 30, 20);
  WriteBytes(dir / "notes.txt", "not a picture");
  // The first 60 bytes keep the 8-byte PNG signature, so the file is recognised as PNG and then
  // found damaged, unlike notes.txt, which is no known kind.
  WriteBytes(dir / "broken.png", ReadBytes(dir / "pic.png").substr(0, 60));
  const std::string pic = (dir / "pic.png").string();
  const std::string out = (dir / "out.webp").string();
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string message;
  } cases[] = {
      {{pic, "--frames", "many"}, 2, "the frame count must be a whole number"},
      {{pic, "--speed", "3"}, 2, "unknown option '--speed'"},
      {{pic, "--drop", "1:30:5"}, 2, "the drop at (30, 5) is outside the 30 x 20 picture"},
      {{(dir / "missing.png").string()}, 1, "cannot open '" + (dir / "missing.png").string()},
      {{(dir / "notes.txt").string()}, 1, "is not a PNG, JPEG or BMP file"},
      {{(dir / "broken.png").string()}, 1, "is a damaged or unsupported PNG file"},
      {{pic, "-o", (dir / "no-dir" / "out.webp").string()}, 1, "cannot write '"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    // Adds the common output unless the case brings its own. The size is tested first because a
    // case with only a picture has no args[1]; after this line each case has one, which the trace
    // below uses.
    if (args.size() == 1 || args[1] != "-o") args.insert(args.end(), {"-o", out});
    const TRun run = Render(dir, args);
    SCOPED_TRACE(args[1]);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.err.rfind("pondrel-render: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(Lines(run.err), 1) << run.err;
    // Wrong command lines, status 2, point the user to --help; trouble with files, status 1, does
    // not.
    EXPECT_EQ(run.exit_code == 2, run.err.find("--help") != std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

TEST(RenderCliTest, AFailedRenderLeavesTheOldOutputAlone) {
  const TTempDir dir;
  WriteTestPicture(dir / "pic.png", 30, 20);
  WriteBytes(dir / "out.webp", "the previous render");
  // A plain file has the name the frames' folder should get, so the folder can't be made and the
  // render fails after its options were accepted.
  WriteBytes(dir / "taken", "a file where the frames should go");
  const TRun run = Render(dir, {(dir / "pic.png").string(), "-o", (dir / "out.webp").string(),
                                "--png-dir", (dir / "taken").string()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("cannot create '" + (dir / "taken").string() + "'"), std::string::npos)
      << run.err;
  EXPECT_EQ(ReadBytes(dir / "out.webp"), "the previous render");
  EXPECT_FALSE(std::filesystem::exists(dir / "out.webp.part"));
}

// A pipe whose reading end is closed at once: writing to it fails (EPIPE).
// Returns the writing end, which the caller closes.
int PipeWithoutReader() {
  int ends[2];
  // O_CLOEXEC keeps this number out of the started program, which gets just the copy Start makes
  // for it.
  if (pipe2(ends, O_CLOEXEC) != 0) return -1;
  // Closed before any fork, so no process holds a reading end and a write fails at once instead of
  // filling the pipe.
  close(ends[0]);
  return ends[1];
}

TEST(RenderCliTest, ClosedStandardStreamsNeverBecomeTheOutput) {
  const TTempDir dir;
  const std::string out = (dir / "out.webp").string();
  // open returns the lowest free number. With 1 or 2 missing, the output file could get that
  // number, and the messages meant for the standard stream would be written into the animation.
  for (const std::vector<int>& closed : {std::vector<int>{0}, {2}, {1}, {0, 1, 2}}) {
    // The trace shows the closed descriptor, or 3 for the case with all three closed.
    SCOPED_TRACE(closed.size() == 3 ? 3 : closed.front());
    // Otherwise the frames counted below could be those of the previous case.
    std::filesystem::remove(out);
    const TRun run = Finish(dir, Start(dir, {"-n", "3", "-o", out}, {.closed = closed}));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(FramesIn(out), 3u) << "the progress lines stayed out of the animation";
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"out.webp"}));
  }
  // The animation to a closed standard output goes nowhere: an error.
  const TRun run = Finish(dir, Start(dir, {"-n", "2", "-o", "-"}, {.closed = {1}}));
  EXPECT_EQ(run.exit_code, 1);
  // The whole of stderr is this one message: no progress line, so the refusal comes before the
  // first frame.
  EXPECT_EQ(run.err,
            "pondrel-render: cannot write standard output: it is closed; give a file "
            "with -o\n");
}

TEST(RenderCliTest, AWriteToAGoneReaderOrPastTheFileSizeLimitIsAnErrorNotADeath) {
  const TTempDir dir;
  const TTempDir tmp;
  // A temporary folder of its own lets the last check list exactly what the renders left there.
  std::vector<std::string> env = testing::CurrentEnvironment();
  env.push_back("TMPDIR=" + tmp.path().string());
  {
    const int reader_gone = PipeWithoutReader();
    const TRun run =
        Finish(dir, Start(dir, {"-n", "2", "-o", "-"}, {.out = reader_gone, .env = env}));
    close(reader_gone);
    // Start puts SIGPIPE back to its default, which ends a process. An exit code of 1 rather than
    // -1 shows that the renderer turned the signal into an ordinary write error.
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_EQ(LastLine(run.err), "pondrel-render: cannot write standard output: Broken pipe");
  }
  {
    // The unnamed temporary file of standard output, past the limit: the
    // message names the temporary folder, not standard output.
    const TRun run = Finish(dir, Start(dir, {"-n", "8", "--lossless", "-o", "-"},
                                       {.file_size_limit = 600, .env = env}));
    // Likewise for SIGXFSZ, whose default also ends the process.
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(
        LastLine(run.err).rfind("pondrel-render: cannot write a temporary file in '" +
                                    tmp.path().string() + "' (for standard output): File too large",
                                0),
        0u)
        << run.err;
    // The animation is complete in the temporary file before any of it is sent on, so a failure
    // there leaves stdout empty rather than cut short.
    EXPECT_TRUE(run.out.empty());
  }
  EXPECT_EQ(Names(tmp.path()), std::set<std::string>{}) << "no temporary file is left";
}

TEST(RenderCliTest, AProgressReaderThatGoesAwayTakesOnlyTheProgress) {
  const TTempDir dir;
  // Gives the render 30 failing writes to stderr. None of them may stop it or change its exit
  // code, since the animation itself is not affected.
  const TScopedEnv always("PONDREL_PROGRESS_SECONDS", "0");  // a line every frame
  const std::string out = (dir / "out.webp").string();
  const int reader_gone = PipeWithoutReader();
  const TRun run = Finish(dir, Start(dir, {"-n", "30", "-o", out},
                                     {.err = reader_gone, .env = testing::CurrentEnvironment()}));
  close(reader_gone);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(FramesIn(out), 30u);
  EXPECT_NE(run.out.find("wrote '" + out + "': 30 frames"), std::string::npos) << run.out;
}

TEST(RenderCliTest, TheNewFileTakesTheModeOfTheOneItReplacesOrTheUmasks) {
  const TTempDir dir;
  const std::filesystem::path replaced = dir / "replaced.webp", made = dir / "new.webp";
  const std::filesystem::path special = dir / "special.webp";
  WriteBytes(replaced, "the previous render");
  // chmod, unlike a mode given at creation, is not reduced by the test process's umask.
  ASSERT_EQ(chmod(replaced.c_str(), 0600), 0);
  // Set-user-ID, set-group-ID and sticky: never carried to a new file.
  WriteBytes(special, "the previous render");
  ASSERT_EQ(chmod(special.c_str(), 07750), 0);
  const auto mode = [](const std::filesystem::path& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    // The mask keeps the three special bits as well as the permissions; with 0777 a special bit
    // carried over would go unseen.
    return info.st_mode & 07777;
  };
  ASSERT_EQ(mode(special), 07750u) << "the file system keeps the special bits";
  // A replaced file passes on its permissions whatever the umask: 0600 stays, and 07750 becomes
  // 0750. A new file gets 0666 less the umask 027, which is 0640.
  for (const auto& [path, want] :
       {std::pair{replaced, 0600u}, {made, 0640u}, {special, 0750u}}) {
    const TRun run = Finish(dir, Start(dir, {"-n", "2", "-o", path.string()}, {.umask = 027}));
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(mode(path), want) << path;
    EXPECT_EQ(FramesIn(path), 2u);
  }
}

TEST(RenderCliTest, TheLongestLegalNamesCanBeWritten) {
  const TTempDir dir;
  // 255 bytes is the longest name that common Linux file systems take. At that length a temporary
  // name made by adding to the output's name would no longer fit.
  for (const std::size_t length : {242u, 255u}) {
    const std::string name = std::string(length - 5, 'a') + ".webp";
    const TRun run = Render(dir, {"-n", "2", "-o", (dir / name).string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(FramesIn(dir / name), 2u) << length;
    std::filesystem::remove(dir / name);
  }
  // A long name of many-byte characters.
  std::string name;
  while (name.size() < 250) name += "\xc3\xa9";  // é
  name += ".webp";
  const TRun run = Render(dir, {"-n", "2", "-o", (dir / name).string()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(FramesIn(dir / name), 2u);
  // One name in the folder: the earlier outputs were removed, and no temporary file remains.
  EXPECT_EQ(Names(dir.path()), (std::set<std::string>{name}));
}

TEST(RenderCliTest, NamesWithControlCharactersAreQuotedAsLsQuotesThem) {
  const TTempDir dir;
  // Newline, tab, delete and escape, the last with a space in the same name, then a newline
  // together with a quote. The hex escape in the fourth ends before "y", which is no hex digit.
  for (const std::string name : {"a\nb", "\tx", "e\x7f", "x\x1by z", "it's\ncold"}) {
    SCOPED_TRACE(name);
    const std::filesystem::path folder = dir / name;
    std::filesystem::create_directory(folder);
    // What GNU ls prints for the same path, in the C locale.
    std::vector<std::string> env = {"LC_ALL=C", "PATH=/usr/bin:/bin"};
    const TTempDir scratch;
    const TRun ls = testing::Run("ls", {"-d", "--quoting-style=shell-escape", folder.string()},
                                 scratch, {.env = env});
    ASSERT_EQ(ls.exit_code, 0);
    // ls ends its line with a newline that is not part of the quoted name.
    const std::string quoted = ls.out.substr(0, ls.out.size() - 1);
    // The name is given as the output while a folder has it, a quick way to get a message that
    // quotes the name.
    const TRun run = Render(dir, {"-n", "1", "-o", folder.string()});
    EXPECT_EQ(run.exit_code, 1);
    if (name.find('\'') == std::string::npos) {  // ls quotes a quote its own odd way
      EXPECT_EQ(run.err,
                "pondrel-render: cannot write " + quoted + ": it is a folder; give a file name\n");
    }
    // Holds for the name with a quote too: a raw newline in the message would make it two lines.
    EXPECT_EQ(Lines(run.err), 1) << run.err;
    std::filesystem::remove(folder);
  }
  // The picture loader's messages and the line that reports a render.
  const std::string name = "a\nb";
  // In shell form the newline is $'\n' between two quoted pieces, so the path ends in a'$'\n''b.
  // The closing quote is left off here, because the cases add an ending such as .png before it.
  const std::string quoted = "'" + dir.path().string() + "/a'$'\\n''b";
  // A right PNG signature with no image after it, so the loader takes the file for a damaged PNG
  // and names it in its message.
  WriteBytes(dir / (name + ".png"), "\x89PNG\r\n\x1a\n cut short");
  WriteTestPicture(dir / "pic.png", 12, 8);
  const struct {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{(dir / name).string()}, "pondrel-render: cannot open " + quoted + "': No such file"},
      {{(dir / (name + ".png")).string()},
       "pondrel-render: " + quoted + ".png' is a damaged or unsupported PNG file"},
      {{(dir / "pic.png").string(), "-n", "1", "-o", (dir / (name + ".webp")).string()},
       "pondrel-render: wrote " + quoted + ".webp': 1 frames of 12 x 8"},
  };
  for (const auto& c : cases) {
    const TRun run = Render(dir, c.args);
    SCOPED_TRACE(c.line);
    // A finished render reports on stdout and a failed one on stderr; either way the name must not
    // break the line in two.
    const std::string& said = run.exit_code == 0 ? run.out : run.err;
    EXPECT_EQ(said.rfind(c.line, 0), 0u) << said;
    EXPECT_EQ(Lines(said), 1) << said;
  }
  // Plain names, with spaces or not, stay as they were.
  std::filesystem::create_directory(dir / "plain name");
  const TRun run = Render(dir, {"-n", "1", "-o", (dir / "plain name").string()});
  EXPECT_EQ(run.err, "pondrel-render: cannot write '" + (dir / "plain name").string() +
                         "': it is a folder; give a file name\n");
}

TEST(RenderCliTest, OnATerminalTheProgressIsABarRedrawnInPlace) {
  const TTempDir dir;
  WriteTestPicture(dir / "pic.png", 20, 10);
  const std::string pic = (dir / "pic.png").string(), out = (dir / "out.webp").string();
  int terminal = -1;
  // Gives the child a new terminal as stdin, stdout and stderr, so the renderer finds itself on a
  // terminal; `terminal` is the end this process reads.
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(PONDREL_RENDER, PONDREL_RENDER, pic.c_str(), "-n", "20", "-o", out.c_str(), nullptr);
    _exit(127);
  }
  // All it shows, until it closes the terminal.
  std::string shown;
  char buffer[4096];
  // The output is read to its end before waitpid. The other way round, a child that fills the
  // terminal's buffer would wait for a reader while this process waits for the child.
  for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;  // EIO: the program is gone
    shown.append(buffer, static_cast<std::size_t>(n));
  }
  close(terminal);
  int status = 0;
  waitpid(pid, &status, 0);
  // The bar is 30 characters wide, so frame 2 of 20, 10 percent, fills 3 of them and frame 20 all
  // 30. Only the last is followed by a newline.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
  // The terminal turns "\n" into "\r\n".
  EXPECT_NE(shown.find("\r[###...........................]  10%  frame 2/20"), std::string::npos)
      << shown;
  EXPECT_NE(shown.find("\r[##############################] 100%  frame 20/20\r\n"),
            std::string::npos)
      << shown;
  // Each redraw starts with a carriage return and the opening bracket, so counting that pair
  // counts the redraws.
  std::size_t bars = 0;
  for (std::size_t at = shown.find("\r["); at != std::string::npos; at = shown.find("\r[", at + 1))
    ++bars;
  EXPECT_EQ(bars, 20u) << "one redraw for each percent step of 5";
  EXPECT_EQ(shown.find("pondrel-render: frame"), std::string::npos) << "no plain lines";
  EXPECT_NE(shown.find("pondrel-render: wrote '" + out + "': 20 frames"), std::string::npos);
}

TEST(RenderCliTest, TheQualityChangesTheFramesAndTheirSize) {
  const TTempDir dir;
  WriteTestPicture(dir / "pic.png", 60, 40);
  const auto render = [&](std::vector<std::string> quality, const char* name) {
    std::vector<std::string> args = {(dir / "pic.png").string(), "-n", "6", "-o",
                                     (dir / name).string()};
    args.insert(args.end(), quality.begin(), quality.end());
    const TRun run = Render(dir, args);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return ReadBytes(dir / name);
  };
  const std::string low = render({"--quality", "5"}, "low.webp");
  const std::string high = render({"--quality=95"}, "high.webp");
  // Whole files are equal, so leaving the option out is the same as giving 75.
  EXPECT_EQ(render({"--quality", "75"}, "75.webp"), render({}, "default.webp"))
      << "75 is the default";
  // Asks for more than twice the size, a wide margin, so that a small change in the encoder does
  // not upset the test.
  EXPECT_LT(low.size() * 2, high.size()) << low.size() << " vs " << high.size() << " bytes";
  WebPAnimInfo info{};
  const std::vector<TDecodedFrame> low_frames = DecodeWebP(low, info);
  const std::vector<TDecodedFrame> high_frames = DecodeWebP(high, info);
  // The higher quality is the nearer to the exact last frame. (A low one may
  // merge frames that come out alike, so only the last is sure to be there.)
  ASSERT_FALSE(low_frames.empty());
  ASSERT_FALSE(high_frames.empty());
  // What the last frame would be without loss, made with the seed and radius the renderer uses
  // when none is given.
  const std::vector<unsigned char> exact = EngineFrames(TestPicture(60, 40), 1, 6, {}).back();
  // The sum of the absolute differences over all colour bytes, 60 x 40 x 3 = 7200 of them; 0 would
  // be an exact copy.
  const auto error = [&](const TDecodedFrame& frame) {
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < exact.size(); ++i)
      sum += std::abs(int{frame.rgb[i]} - int{exact[i]});
    return sum;
  };
  EXPECT_LT(error(high_frames.back()), error(low_frames.back()));
}

// The peak resident memory of a render, from the kernel's account of the
// child (wait4), in KiB. Under AddressSanitizer freed memory waits in a
// quarantine that grows with the allocations made; without it the memory
// is the program's own.
long PeakKib(const TTempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> env = testing::CurrentEnvironment();
  // The old entry is taken out first so that the environment holds one ASAN_OPTIONS. The test's
  // own options are kept in front, and the added one comes last, where it overrides an earlier
  // setting of the same name: "a=1" becomes "a=1:quarantine_size_mb=0".
  std::erase_if(env, [](const std::string& e) { return e.starts_with("ASAN_OPTIONS="); });
  const char* asan = std::getenv("ASAN_OPTIONS");
  env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                "quarantine_size_mb=0");
  const pid_t pid = Start(dir, args, {.env = env});
  int status = 0;
  rusage usage{};
  // wait4 reports on this one child, where getrusage would give the largest of all children waited
  // for so far. It also reaps the child, so Finish must not be called for it. A failed render
  // gives -1, since its memory would say nothing.
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  return usage.ru_maxrss;
}

TEST(RenderCliTest, ARendersMemoryDoesNotGrowWithItsLength) {
  const TTempDir dir;
  WriteTestPicture(dir / "pic.png", 80, 60);
  const auto peak = [&](int frames) {
    return PeakKib(dir, {(dir / "pic.png").string(), "-n", std::to_string(frames), "-o",
                         (dir / "out.webp").string()});
  };
  // Both renders use the same picture and options, so the frame count is the one thing that
  // differs.
  const long short_render = peak(150), long_render = peak(2400);
  // These stop the test when a render failed with -1, and keep the division below from having a
  // zero divisor.
  ASSERT_GT(short_render, 0);
  ASSERT_GT(long_render, 0);
  // Sixteen times the frames; an encoder holding them all takes about three
  // times the memory (half as much again under AddressSanitizer).
  EXPECT_LT(static_cast<double>(long_render) / static_cast<double>(short_render), 1.25)
      << short_render << " KiB for 150 frames, " << long_render << " KiB for 2400";
}

}  // namespace
}  // namespace pondrel
