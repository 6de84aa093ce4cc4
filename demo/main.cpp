// PondrelDemo: one window, a picture under moving water.
//
//   pondrel-demo [PICTURE]
#include <cstdio>
#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "demo/main_window.h"
#include "picture/picture_file.h"
#include "platform/sdl_window.h"

namespace {

// The usage text; the picture limits fill in the %d and %lld.
constexpr const char* kUsage = R"(Usage: pondrel-demo [PICTURE]

Shows a picture under moving water: a drop falls at a random place of it every
10 ms, and pressing or moving the mouse over it drops water under the pointer.
PICTURE is a PNG, JPEG or BMP file of up to %d pixels a side and %lld million
pixels in all; without it, the built-in picture. Close the window to quit.

Options:
  -h, --help     show this help and exit
      --version  show the version and exit

Exit status: 0 when the window is closed, 1 when the picture or the display
cannot be used, 2 for a bad command line.
)";

int UsageError(const std::string& what) {
  std::fprintf(stderr, "pondrel-demo: %s (see pondrel-demo --help)\n", what.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::filesystem::path> picture_file;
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
    if (picture) {
      Application.CreateForm<pondrel::TForm1>(std::move(*picture));
    } else {
      Application.CreateForm<pondrel::TForm1>();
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
