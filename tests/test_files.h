// Helpers for tests that work with files and programs: a temporary
// directory, fixture pictures written at test time, and child processes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stb_image_write.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/bitmap_access.h"
#include "engine/testing/test_pictures.h"

extern char** environ;

namespace pondrel::testing {

// A fresh directory, removed with everything in it at the end of the scope.
class TTempDir {
 public:
  TTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pondrel-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  ~TTempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The bitmap's pixels as R, G, B bytes, rows top-down.
inline std::vector<unsigned char> Rgb(const TBitmap& picture) {
  return PixelBytes(picture, TChannelLayout::Rgb);
}

// Writes `picture` as a PNG, BMP or JPEG, chosen by the file name's extension.
inline void WritePicture(const std::filesystem::path& path, const TBitmap& picture) {
  const std::vector<unsigned char> rgb = Rgb(picture);
  const std::int32_t width = picture.Width(), height = picture.Height();
  const std::string ext = path.extension().string();
  const bool ok = ext == ".png"   ? stbi_write_png(path.c_str(), width, height, 3, rgb.data(), 0)
                  : ext == ".bmp" ? stbi_write_bmp(path.c_str(), width, height, 3, rgb.data())
                  : ext == ".jpg" ? stbi_write_jpg(path.c_str(), width, height, 3, rgb.data(), 95)
                                  : false;
  if (!ok) throw std::runtime_error("cannot write the fixture " + path.string());
}

// Writes TestPicture(width, height) as WritePicture does.
inline void WriteTestPicture(const std::filesystem::path& path, std::int32_t width,
                             std::int32_t height) {
  WritePicture(path, TestPicture(width, height));
}

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The environment of this process, as "NAME=value" entries.
inline std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  return env;
}

// A child process, stdin from /dev/null and its output going to files.
// Ended (SIGTERM, then SIGKILL) and reaped when the object goes; it also gets
// SIGTERM if this process dies. It runs in `dir` unless that is empty, and
// inherits `keep_fd` besides its standard streams.
class TChild {
 public:
  using Clock = std::chrono::steady_clock;

  TChild(const std::vector<std::string>& argv, const std::vector<std::string>& env,
         const std::filesystem::path& out_file, const std::filesystem::path& err_file,
         int keep_fd = -1, const std::filesystem::path& dir = {}) {
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      // Only async-signal-safe calls from here on.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(127);
      if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
      const int null = open("/dev/null", O_RDONLY);
      const int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (null < 0 || out < 0 || err < 0) _exit(127);
      dup2(null, 0);
      dup2(out, 1);
      dup2(err, 2);
      for (int fd = 3; fd < 1024; ++fd)
        if (fd != keep_fd) close(fd);
      execvpe(args[0], args.data(), envp.data());
      _exit(127);
    }
  }
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;
  ~TChild() {
    if (Ended()) return;
    kill(pid_, SIGTERM);
    kill(pid_, SIGCONT);  // in case it was stopped
    if (Wait(std::chrono::seconds(5))) return;
    kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(5));
  }

  // The exit code (or 128 + the signal) once the child has ended, waiting at
  // most `timeout` for it.
  std::optional<int> Wait(Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!status_) {
      int status = 0;
      const pid_t got = waitpid(pid_, &status, WNOHANG);
      if (got == pid_) {
        status_ = ExitCode(status);
      } else if (Clock::now() >= deadline) {
        break;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    return status_;
  }
  bool Ended() { return Wait(Clock::duration::zero()).has_value(); }

  void Signal(int signal) { kill(pid_, signal); }
  // Stops the child (SIGSTOP) and waits until it is stopped, or has ended.
  void Stop() {
    kill(pid_, SIGSTOP);
    int status = 0;
    if (waitpid(pid_, &status, WUNTRACED) == pid_ && !WIFSTOPPED(status))
      status_ = ExitCode(status);
  }

 private:
  static int ExitCode(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  pid_t pid_ = -1;
  std::optional<int> status_;
};

struct TRun {
  std::optional<int> exit_code;  // none: it did not end in time and was stopped
  std::string out, err;
};

struct TRunSettings {
  std::vector<std::string> env = CurrentEnvironment();
  TChild::Clock::duration timeout = std::chrono::minutes(10);  // then it is stopped
  std::filesystem::path dir = {};  // where it runs; empty: here
  // Where its standard output goes, such as /dev/full; empty: into TRun::out.
  std::filesystem::path out = {};
};

// Runs `program` (looked up on PATH unless it is a path) with `args` to its
// end and collects what it prints, through files in `scratch`.
inline TRun Run(const std::string& program, const std::vector<std::string>& args,
                const TTempDir& scratch, const TRunSettings& settings = {}) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  const std::filesystem::path out = settings.out.empty() ? scratch / "run.out" : settings.out;
  const std::filesystem::path err = scratch / "run.err";
  TRun run;
  {
    TChild child(argv, settings.env, out, err, -1, settings.dir);
    run.exit_code = child.Wait(settings.timeout);
  }
  if (settings.out.empty()) run.out = ReadBytes(out);
  run.err = ReadBytes(err);
  return run;
}

}  // namespace pondrel::testing
