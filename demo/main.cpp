// pondrel-demo: one window, a picture under moving water.
//
//   pondrel-demo [--seed N] [--drop-radius R] [--full-size] [PICTURE]
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pondrel/engine/pondrel_version.h>

#include "demo/demo_options.h"
#include "picture/picture_file.h"
#include "platform/application.h"
#include "platform/program_arguments.h"

namespace pondrel {
namespace {

constexpr const char* kProgram = "pondrel-demo";

// Shows the window until it is closed. The picture is read before any window
// opens, so a bad file is reported without a display.
void RunDemo(const TDemoOptions& options) {
  std::optional<TBitmap> picture;
  if (options.picture) picture = LoadPicture(*options.picture);
  TApplication Application;
  CreateMainForm(Application, options, std::move(picture));
  Application.Run();
}

int Main(int argc, char** argv) {
  const std::vector<std::string> arguments = ProgramArguments(argc, argv);
  const std::vector<std::string_view> args(arguments.begin(), arguments.end());
  try {
    const TDemoOptions options = ParseDemoOptions(args);
    if (options.help) {
      std::fputs(DemoUsage().c_str(), stdout);
      FlushStandardOutput();
      return 0;
    }
    if (options.version) {
      std::printf("%s %s\n", kProgram, PONDREL_VERSION);
      FlushStandardOutput();
      return 0;
    }
    RunDemo(options);
  } catch (const TUsageError& error) {
    std::fprintf(stderr, "%s: %s (see %s --help)\n", kProgram, error.what(), kProgram);
    return 2;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr,
                 "%s: out of memory: try a smaller picture, or close other programs and start it "
                 "again\n",
                 kProgram);
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.what());
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace pondrel

int main(int argc, char** argv) { return pondrel::Main(argc, argv); }
