// Helpers for tests that work with files and programs: a temporary
// directory, fixture pictures written at test time, and running a program.
#pragma once

#include <stb_image_write.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/bitmap_access.h"
#include "tests/test_pictures.h"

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
  return PixelBytes(picture, TByteOrder::Rgb);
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

struct TRun {
  int exit_code;
  std::string out, err;
};

// Runs `program` with `args` (no shell involved in their splitting: each is
// passed single-quoted), stdin from /dev/null, and collects what it prints.
// With `in_scratch` it runs in the scratch directory.
inline TRun Run(const std::string& program, const std::vector<std::string>& args,
                const TTempDir& scratch, bool in_scratch = false) {
  // Appends `s` single-quoted for the shell.
  const auto quote = [](std::string& command, const std::string& s) {
    command += '\'';
    for (char c : s) command += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += '\'';
  };
  std::string command;
  if (in_scratch) {
    command += "cd ";
    quote(command, scratch.path().string());
    command += " && ";
  }
  quote(command, program);
  for (const std::string& arg : args) {
    command += ' ';
    quote(command, arg);
  }
  const std::filesystem::path out = scratch / "run.out", err = scratch / "run.err";
  command += " </dev/null >";
  quote(command, out.string());
  command += " 2>";
  quote(command, err.string());
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadBytes(out), ReadBytes(err)};
}

}  // namespace pondrel::testing
