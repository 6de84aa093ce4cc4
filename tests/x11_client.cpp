/*
 * Drives an X server over one Xlib connection, opened by the constructor and closed by the
 * destructor. Errors arrive through a handler that stores the latest code in last_error, which
 * Screenshot clears before its own requests and checks after fetching the image. Pointer moves and
 * close messages may stay queued until Sync pushes them out.
 */
#include "tests/x11_client.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <bit>
#include <memory>
#include <stdexcept>

namespace pondrel::testing {

namespace {

// The last X error this process was sent. Xlib's default handler ends the
// process, and a window that closes under a screenshot is no reason to.
int last_error = Success;

int NoteError(Display*, XErrorEvent* error) {
  last_error = error->error_code;
  return 0;
}

struct ImageDeleter {
  void operator()(XImage* image) const { XDestroyImage(image); }
};

// The 8-bit channel of `pixel` that `mask` selects.
std::uint32_t Channel(unsigned long pixel, unsigned long mask) {
  // With mask 0xFF00, pixel 0x123456 gives 0x3400, shifted right by 8 to 0x34. The mask must not
  // be zero, which Screenshot checks first.
  return static_cast<std::uint32_t>((pixel & mask) >> std::countr_zero(mask)) & 0xFF;
}

}  // namespace

TX11Client::TX11Client(const std::string& display_name)
    : display_(XOpenDisplay(display_name.c_str())) {
  if (!display_) throw std::runtime_error("cannot open the X display " + display_name);
  // Xlib keeps one error handler per process, so this applies to every connection, not just this
  // one.
  XSetErrorHandler(NoteError);
}

TX11Client::~TX11Client() { XCloseDisplay(display_); }

std::optional<TShot> TX11Client::Screenshot(unsigned long window, std::string& why) {
  // Errors of earlier requests are delivered during this sync, so they can't be mistaken for the
  // screenshot's own once last_error is cleared.
  XSync(display_, False);
  last_error = Success;
  XWindowAttributes attributes{};
  Window child = 0;
  TShot shot;
  if (!XGetWindowAttributes(display_, window, &attributes) ||
      !XTranslateCoordinates(display_, window, attributes.root, 0, 0, &shot.x, &shot.y, &child)) {
    why = "the window is gone";
    return std::nullopt;
  }
  // The server refuses an image of a window that is unmapped or partly off the screen; the call
  // then returns null and the handler has noted the code.
  const std::unique_ptr<XImage, ImageDeleter> image(
      XGetImage(display_, window, 0, 0, static_cast<unsigned>(attributes.width),
                static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap));
  if (!image || last_error != Success) {
    why = "XGetImage failed with X error " + std::to_string(last_error);
    return std::nullopt;
  }
  for (const unsigned long mask : {image->red_mask, image->green_mask, image->blue_mask}) {
    // Shifted down to bit 0, an 8-bit mask is exactly 0xFF; a 5-bit one such as 0xF800 gives 0x1F
    // and is refused.
    if (mask == 0 || (mask >> std::countr_zero(mask)) != 0xFF) {
      why = "the screen's channels are not 8 bits each";
      return std::nullopt;
    }
  }
  shot.width = image->width;
  shot.height = image->height;
  shot.pixels.reserve(static_cast<std::size_t>(shot.width) * static_cast<std::size_t>(shot.height));
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      const unsigned long pixel = XGetPixel(image.get(), x, y);
      shot.pixels.push_back(Channel(pixel, image->red_mask) << 16 |
                            Channel(pixel, image->green_mask) << 8 |
                            Channel(pixel, image->blue_mask));
    }
  }
  return shot;
}

void TX11Client::WarpPointer(unsigned long window, int x, int y) {
  // With None as the source window, the move happens wherever the pointer is now.
  XWarpPointer(display_, None, window, 0, 0, 0, 0, x, y);
}

void TX11Client::RequestClose(unsigned long window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // An empty event mask sends the message to the client that created the window.
  XSendEvent(display_, window, False, NoEventMask, &event);
}

void TX11Client::Sync() { XSync(display_, False); }

}  // namespace pondrel::testing
