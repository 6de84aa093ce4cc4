// Kept apart from the tests: Xlib's macros clash with GoogleTest's names.
#pragma once

namespace pondrel {

// Asks an X window to close as a window manager's close button does: a
// WM_DELETE_WINDOW message of the WM_PROTOCOLS kind. False if the display
// cannot be reached or the message cannot be sent.
bool RequestClose(const char* display_name, unsigned long window);

}  // namespace pondrel
