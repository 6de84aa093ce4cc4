// An X client of the test's own, through Xlib: screenshots of a window, the
// pointer, and close requests as a window manager sends them. Kept apart from
// the tests: Xlib's macros clash with GoogleTest's names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;  // Xlib's Display

namespace pondrel::testing {

// A screenshot of one window's client area, as 0xRRGGBB words, rows top-down.
struct TShot {
  int width = 0, height = 0, x = 0, y = 0;  // size, and place on the screen
  std::vector<std::uint32_t> pixels;
  std::uint32_t At(int px, int py) const {
    return pixels[static_cast<std::size_t>(py) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(px)];
  }
};

class TX11Client {
 public:
  // Connects to the X display `display_name` (":5", say). Throws
  // std::runtime_error when it cannot.
  explicit TX11Client(const std::string& display_name);
  TX11Client(const TX11Client&) = delete;
  TX11Client& operator=(const TX11Client&) = delete;
  ~TX11Client();

  // What `window` shows now (XGetImage), and where it lies on the screen.
  // None when the window is gone or not on screen; `why` then says so.
  std::optional<TShot> Screenshot(unsigned long window, std::string& why);

  // Moves the pointer to (x, y) of `window` at once, as a hand on the mouse
  // would: the window under it gets a pointer move. Sent with the next Sync.
  void WarpPointer(unsigned long window, int x, int y);

  // Asks `window` to close as a window manager's close button does: a
  // WM_DELETE_WINDOW message of the WM_PROTOCOLS kind. Sent with the next Sync.
  void RequestClose(unsigned long window);

  // Sends what is queued and waits until the server has handled it all.
  void Sync();

 private:
  _XDisplay* display_;
};

}  // namespace pondrel::testing
