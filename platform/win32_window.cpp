// The window binding on Windows, with nothing but the system's own DLLs:
// shows a TForm (window/forms.h) in a Win32 window and runs the message loop
// that feeds it mouse input and timer ticks, one event at a time on the
// calling thread. Same contract as the SDL binding; the form's behaviour
// stays in window/.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <windowsx.h>
#include <mmsystem.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <string>
#include <vector>

#include "platform/application.h"
#include "window/window_binding.h"

namespace pondrel {

namespace {

constexpr const wchar_t* kWindowClass = L"PondrelForm";
// The timers' resolution asked of Windows, in ms: its default, 15.6 ms, would
// turn a 10 ms timer into one of 15.6.
constexpr UINT kTimerResolution = 1;
// The most messages handled between two looks at the timers.
constexpr int kMessageBatch = 256;
// A fixed single border with a close and a minimise box, no maximise box.
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

// What failed, Windows' reason, and what to do, in one line.
std::runtime_error Win32Error(const std::string& what, const char* remedy) {
  const DWORD code = GetLastError();
  char reason[256] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                 reason, sizeof reason, nullptr);
  std::string text = reason;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.'))
    text.pop_back();
  return std::runtime_error(what + (text.empty() ? "" : " (" + text + ")") + ": " + remedy);
}

std::wstring Widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                       nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(std::max(size, 0)), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

// The modifier keys and buttons held, from a mouse message's key flags.
TShiftState ToShift(WPARAM keys) {
  TShiftState shift = 0;
  if (keys & MK_SHIFT) shift |= ssShift;
  if (keys & MK_CONTROL) shift |= ssCtrl;
  if (GetKeyState(VK_MENU) < 0) shift |= ssAlt;
  if (keys & MK_LBUTTON) shift |= ssLeft;
  if (keys & MK_RBUTTON) shift |= ssRight;
  if (keys & MK_MBUTTON) shift |= ssMiddle;
  if (keys & MK_XBUTTON1) shift |= ssX1;
  if (keys & MK_XBUTTON2) shift |= ssX2;
  return shift;
}

std::optional<TMouseButton> PressedButton(UINT message, WPARAM wparam) {
  switch (message) {
    case WM_LBUTTONDOWN:
      return mbLeft;
    case WM_RBUTTONDOWN:
      return mbRight;
    case WM_MBUTTONDOWN:
      return mbMiddle;
    case WM_XBUTTONDOWN:
      return GET_XBUTTON_WPARAM(wparam) == XBUTTON1 ? mbX1 : mbX2;
    default:
      return std::nullopt;
  }
}

struct BrushDeleter {
  void operator()(HBRUSH brush) const { DeleteObject(brush); }
};
using TBrush = std::unique_ptr<std::remove_pointer_t<HBRUSH>, BrushDeleter>;

COLORREF ToColorRef(std::uint32_t rgb) {
  return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

}  // namespace

// The Win32 side of one form: its window and, per image control, a buffer of
// the bitmap's rows as a 32-bit top-down DIB, refilled on repaint and resized
// only when the bitmap's size changes.
class TApplication::TFormWindow final : public TWindowBinding {
 public:
  explicit TFormWindow(TForm& form);
  TFormWindow(const TFormWindow&) = delete;
  TFormWindow& operator=(const TFormWindow&) = delete;
  ~TFormWindow();

  void Repaint() override;
  void CaptureMouse(bool captured) override;

  void Show();

 private:
  struct TShownImage {
    TImage* image;
    std::vector<std::uint32_t> rows;  // 0x00RRGGBB words, as a DIB's BGRX bytes
    std::int32_t width = 0, height = 0;
  };

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);
  // The window's size with its frame, for a client area of the form's size.
  SIZE FrameSize() const;
  void Paint(HDC dc, bool background);

  TForm& form_;
  TBrush background_;
  HWND window_ = nullptr;
  std::vector<TShownImage> images_;
  bool captured_ = false;
};

TApplication::TFormWindow::TFormWindow(TForm& form) : form_(form) {
  background_.reset(CreateSolidBrush(ToColorRef(form.Color)));
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  window_class.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));      // IDI_APPLICATION
  window_class.lpszClassName = kWindowClass;
  if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    throw Win32Error("cannot open the window", "start the program again");

  const SIZE size = FrameSize();
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const int left = work.left + (work.right - work.left - size.cx) / 2;
  const int top = work.top + (work.bottom - work.top - size.cy) / 2;
  window_ = CreateWindowExW(0, kWindowClass, Widen(form.Caption).c_str(), kStyle, left, top, size.cx,
                            size.cy, nullptr, nullptr, instance, this);
  if (!window_)
    throw Win32Error("cannot open the window", "check the desktop session and start it again");
  // Sized again now that the window answers WM_GETMINMAXINFO itself: while
  // CreateWindowEx ran, Windows fitted the size to its own limits.
  SetWindowPos(window_, nullptr, left, top, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
  images_.reserve(form.Images().size());
  for (TImage* image : form.Images()) images_.push_back({image, {}});
  form.Attach(this);
}

TApplication::TFormWindow::~TFormWindow() {
  form_.Attach(nullptr);
  if (captured_) ReleaseCapture();
  if (window_) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
}

SIZE TApplication::TFormWindow::FrameSize() const {
  RECT frame{0, 0, form_.ClientWidth, form_.ClientHeight};
  AdjustWindowRectEx(&frame, kStyle, FALSE, 0);
  return {frame.right - frame.left, frame.bottom - frame.top};
}

void TApplication::TFormWindow::Show() {
  ShowWindow(window_, SW_SHOWNORMAL);
  UpdateWindow(window_);
}

LRESULT CALLBACK TApplication::TFormWindow::WindowProc(HWND window, UINT message, WPARAM wparam,
                                                       LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<TFormWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return DefWindowProcW(window, message, wparam, lparam);
  if (!self->window_) self->window_ = window;  // messages sent while CreateWindowEx runs
  return self->Handle(message, wparam, lparam);
}

LRESULT TApplication::TFormWindow::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  const int x = GET_X_LPARAM(lparam), y = GET_Y_LPARAM(lparam);
  switch (message) {
    case WM_CLOSE:
      // The window goes when the loop has ended, not here.
      form_.Close();
      return 0;
    case WM_GETMINMAXINFO: {
      // Windows would cut a window larger than the screen to the screen's
      // size (the demo asks for one on purpose, --full-size), and widen one
      // narrower than its title bar likes: the form's size is the size.
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      const SIZE size = FrameSize();
      limits->ptMaxTrackSize.x = std::max(limits->ptMaxTrackSize.x, size.cx);
      limits->ptMaxTrackSize.y = std::max(limits->ptMaxTrackSize.y, size.cy);
      limits->ptMinTrackSize.x = std::min(limits->ptMinTrackSize.x, size.cx);
      limits->ptMinTrackSize.y = std::min(limits->ptMinTrackSize.y, size.cy);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;  // WM_PAINT paints the background with the bitmaps, in one go
    case WM_PAINT: {
      PAINTSTRUCT paint;
      const HDC dc = BeginPaint(window_, &paint);
      Paint(dc, true);
      EndPaint(window_, &paint);
      return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_XBUTTONDOWN:
      if (!form_.Closed()) {
        form_.MouseDown(*PressedButton(message, wparam), ToShift(GET_KEYSTATE_WPARAM(wparam)), x,
                        y);
      }
      return message == WM_XBUTTONDOWN ? TRUE : 0;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
    case WM_XBUTTONUP:
      if (!form_.Closed()) {
        form_.MouseUp(ToShift(GET_KEYSTATE_WPARAM(wparam)));
      }
      return message == WM_XBUTTONUP ? TRUE : 0;
    case WM_MOUSEMOVE:
      if (!form_.Closed()) {
        form_.MouseMove(ToShift(GET_KEYSTATE_WPARAM(wparam)), x, y);
      }
      return 0;
    case WM_CAPTURECHANGED:
      // Windows took the capture away (another window, a dialog): the form
      // hears of it as all buttons released.
      if (captured_ && reinterpret_cast<HWND>(lparam) != window_) {
        captured_ = false;
        form_.MouseUp(0);
      }
      return 0;
    default:
      return DefWindowProcW(window_, message, wparam, lparam);
  }
}

void TApplication::TFormWindow::Repaint() {
  if (const HDC dc = GetDC(window_)) {
    Paint(dc, false);
    ReleaseDC(window_, dc);
  }
  GdiFlush();  // on screen when Refresh returns
}

// Each image control's bitmap at its top-left, unscaled and cut to the
// control; with `background`, the form's colour around them.
void TApplication::TFormWindow::Paint(HDC dc, bool background) {
  if (background) {
    RECT client{};
    GetClientRect(window_, &client);
    for (const TShownImage& shown : images_) {
      const TImage& image = *shown.image;
      ExcludeClipRect(dc, image.Left, image.Top,
                      image.Left + std::min(image.Width, image.Picture.Bitmap.Width()),
                      image.Top + std::min(image.Height, image.Picture.Bitmap.Height()));
    }
    FillRect(dc, &client, background_.get());
    SelectClipRgn(dc, nullptr);
  }
  for (TShownImage& shown : images_) {
    const TImage& image = *shown.image;
    const TBitmap& bitmap = image.Picture.Bitmap;
    if (bitmap.Width() != shown.width || bitmap.Height() != shown.height) {
      shown.width = bitmap.Width();
      shown.height = bitmap.Height();
      shown.rows.assign(static_cast<std::size_t>(shown.width) * static_cast<std::size_t>(shown.height),
                        0);
    }
    if (shown.width == 0 || shown.height == 0) continue;
    for (std::int32_t row = 0; row < shown.height; ++row)
      ReadPixelRow(bitmap, row, shown.rows.data() + static_cast<std::size_t>(row) * shown.width,
                   shown.width);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = shown.width;
    info.bmiHeader.biHeight = -shown.height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    const int width = std::clamp(image.Width, 0, shown.width);
    const int height = std::clamp(image.Height, 0, shown.height);
    // The DIB's rows are bottom-up in SetDIBitsToDevice's coordinates even
    // when top-down in memory: start at the row that ends up on top.
    SetDIBitsToDevice(dc, image.Left, image.Top, static_cast<DWORD>(width),
                      static_cast<DWORD>(height), 0, shown.height - height, 0,
                      static_cast<UINT>(shown.height), shown.rows.data(), &info, DIB_RGB_COLORS);
  }
}

void TApplication::TFormWindow::CaptureMouse(bool captured) {
  if (captured == captured_) return;
  captured_ = captured;
  if (captured) {
    SetCapture(window_);
  } else {
    ReleaseCapture();
  }
}

TApplication::TApplication() : clock_(GetTickCount64) {
  // Pixels are pixels: without this, Windows scales the window up on a
  // high-density screen and blurs the picture.
  SetProcessDPIAware();
  timeBeginPeriod(kTimerResolution);
}

TApplication::~TApplication() {
  window_.reset();
  form_.reset();
  timeEndPeriod(kTimerResolution);
}

void TApplication::Open(std::unique_ptr<TForm> form) {
  if (form_) throw std::logic_error("CreateForm: the application has its main form already");
  form_ = std::move(form);
  window_ = std::make_unique<TFormWindow>(*form_);
  form_->DoCreate();
  window_->Show();
}

TApplication::TArea TApplication::UsableArea() const {
  RECT work{};
  if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0))
    throw Win32Error("cannot tell the screen's size", "check the display's settings");
  return {work.right - work.left, work.bottom - work.top};
}

void TApplication::Run() {
  if (!window_) throw std::logic_error("Run: no window to show; call CreateForm first");
  TForm& form = *form_;
  MSG message;
  while (!form.Closed()) {
    const TMillis now = clock_();
    const std::optional<TMillis> due = form.NextTick(now);
    const DWORD wait =
        !due ? INFINITE
             : static_cast<DWORD>(std::min<TMillis>(*due > now ? *due - now : 0, INFINITE - 1));
    MsgWaitForMultipleObjectsEx(0, nullptr, wait, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    // Every message is handled, in order, but at most a batch of them between
    // two looks at the timers, so that a flood of input cannot hold up the
    // ticks.
    for (int handled = 0; handled < kMessageBatch && !form.Closed() &&
                          PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);
         ++handled) {
      if (message.message == WM_QUIT) {
        form.Close();
        break;
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    form.FireDueTimers(clock_());
  }
  window_.reset();
}

}  // namespace pondrel
