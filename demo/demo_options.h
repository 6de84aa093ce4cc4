// The command line of pondrel-demo, and the main window it asks for.
//
//   pondrel-demo [--seed N] [--drop-radius R] [--full-size] [PICTURE]
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "cli/command_line.h"
#include "demo/main_window.h"
#include "demo/screen_fit.h"

namespace pondrel {

struct TDemoOptions {
  std::optional<std::filesystem::path> picture;  // none: the built-in picture
  std::optional<std::uint32_t> seed;             // none: from the clock
  std::int32_t drop_radius = 0;                  // TPondrel::SetDropRadius
  bool full_size = false;                        // never shrink the picture to the screen
  bool help = false;
  bool version = false;
};

// Parses the arguments after the program's name. Throws TUsageError.
TDemoOptions ParseDemoOptions(std::span<const std::string_view> args);

// The text --help prints.
std::string DemoUsage();

// `picture` as the demo shows it on a desktop whose usable area is `usable`:
// as it is, or shrunk to fit (FitToScreen), with a line on stderr that says so.
TBitmap FitPictureToScreen(TBitmap picture, TPictureSize usable);

// Makes the demo's main form in `application` as `options` ask: around
// `picture` (none: the built-in picture), fitted to the application's usable
// area unless options.full_size, with the rain from options.seed or else from
// the clock, and drops of options.drop_radius. `Application` is TApplication
// (platform/application.h), or a stand-in with UsableArea() and
// CreateForm<TForm1>(...) that needs no display; either creates the form's
// water before it returns.
template <class Application>
TForm1& CreateMainForm(Application& application, const TDemoOptions& options,
                       std::optional<TBitmap> picture) {
  const std::uint32_t seed = options.seed.value_or(TForm1::ClockSeed());
  if (picture && !options.full_size) {
    const auto area = application.UsableArea();
    picture = FitPictureToScreen(std::move(*picture), {area.Width, area.Height});
  }
  TForm1& form = picture ? application.template CreateForm<TForm1>(std::move(*picture), seed)
                         : application.template CreateForm<TForm1>(seed);
  form.Pondrel->SetDropRadius(options.drop_radius);
  return form;
}

}  // namespace pondrel
