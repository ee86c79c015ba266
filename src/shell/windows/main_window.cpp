#include "shell/windows/main_window.h"

#include <algorithm>

#include "platform/windows/wide_text.h"
#include "shell/windows/compat/EventToken.h"

namespace corvane::windows_shell {
namespace {

int scaled(int pixels, UINT dpi) {
  return MulDiv(pixels, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}

constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD kExStyle = WS_EX_APPWINDOW;

// The outer size of a window whose client area is `width` × `height` at 96 dpi.
SIZE outer_size(int width, int height, UINT dpi) {
  RECT rect{0, 0, scaled(width, dpi), scaled(height, dpi)};
  AdjustWindowRectExForDpi(&rect, kStyle, FALSE, kExStyle, dpi);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

}  // namespace

std::expected<std::unique_ptr<MainWindow>, std::string> MainWindow::create(
    HINSTANCE instance, HICON big_icon, HICON small_icon, MainWindowHandlers handlers) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = instance;
  window_class.hIcon = big_icon;
  window_class.hIconSm = small_icon;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = kMainWindowClass;
  if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return std::unexpected("Main window: " + platform::windows_error_text(GetLastError()));
  }
  std::unique_ptr<MainWindow> window(new MainWindow(std::move(handlers)));
  // Sized for the primary monitor first; WM_DPICHANGED resizes it on another one.
  const POINT origin{0, 0};
  HMONITOR monitor = MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  GetMonitorInfoW(monitor, &info);
  const UINT dpi = GetDpiForSystem();
  const SIZE size = outer_size(kMainWidth, kMainHeight, dpi);
  const RECT& work = info.rcWork;
  const int x = work.left + std::max(0L, (work.right - work.left - size.cx) / 2);
  const int y = work.top + std::max(0L, (work.bottom - work.top - size.cy) / 2);
  window->hwnd_ = CreateWindowExW(kExStyle, kMainWindowClass, kMainWindowTitle, kStyle, x, y,
                                  size.cx, size.cy, nullptr, nullptr, instance, window.get());
  if (window->hwnd_ == nullptr) {
    return std::unexpected("Main window: " + platform::windows_error_text(GetLastError()));
  }
  window->taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
  // Explorer runs with more rights than the agent only on odd set-ups; let its message through.
  ChangeWindowMessageFilterEx(window->hwnd_, window->taskbar_created_, MSGFLT_ALLOW, nullptr);
  return window;
}

MainWindow::~MainWindow() {
  if (hwnd_ == nullptr) return;
  // Drop the tasks still queued, so that none runs against what is being torn down.
  MSG message;
  while (PeekMessageW(&message, hwnd_, kRunTaskMessage, kRunTaskMessage, PM_REMOVE)) {
    delete reinterpret_cast<std::function<void()>*>(message.lParam);
  }
  SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
  DestroyWindow(hwnd_);
}

void MainWindow::show_and_focus() {
  if (IsIconic(hwnd_)) {
    ShowWindow(hwnd_, SW_RESTORE);
  } else {
    ShowWindow(hwnd_, SW_SHOW);
  }
  SetForegroundWindow(hwnd_);
  SetFocus(hwnd_);
}

void MainWindow::hide() {
  ShowWindow(hwnd_, SW_HIDE);
  if (handlers_.hidden) handlers_.hidden();
}

namespace {
constexpr UINT_PTR kTimerId = 1;
}  // namespace

void MainWindow::start_timer(UINT ms) {
  SetTimer(hwnd_, kTimerId, ms, nullptr);
}

void MainWindow::stop_timer() {
  KillTimer(hwnd_, kTimerId);
}

bool MainWindow::visible() const {
  return IsWindowVisible(hwnd_) != FALSE;
}

void MainWindow::post_task(std::function<void()> task) {
  auto* boxed = new std::function<void()>(std::move(task));
  if (!PostMessageW(hwnd_, kRunTaskMessage, 0, reinterpret_cast<LPARAM>(boxed))) delete boxed;
}

void MainWindow::request_quit() {
  PostMessageW(hwnd_, kQuitRequestMessage, 0, 0);
}

LRESULT CALLBACK MainWindow::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    static_cast<MainWindow*>(create->lpCreateParams)->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr || self->hwnd_ == nullptr) {
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  return self->handle(message, wparam, lparam);
}

LRESULT MainWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:
      hide();  // the window stays, and its page until it is let go
      return 0;
    case WM_TIMER:
      if (wparam == kTimerId && handlers_.timer) handlers_.timer();
      return 0;
    case WM_GETMINMAXINFO: {
      const SIZE min = outer_size(kMainMinWidth, kMainMinHeight, GetDpiForWindow(hwnd_));
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      limits->ptMinTrackSize = {min.cx, min.cy};
      return 0;
    }
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE: {
      RECT client;
      GetClientRect(hwnd_, &client);
      if (handlers_.resized) handlers_.resized(client);
      return 0;
    }
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      if (wparam != FALSE && handlers_.session_ending) handlers_.session_ending();
      return 0;
    case kRunTaskMessage: {
      std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
      (*task)();
      return 0;
    }
    case kTrayMessage:
      if (handlers_.tray_notification) handlers_.tray_notification(wparam, lparam);
      return 0;
    case WM_COMMAND:
      if (HIWORD(wparam) == 0 && handlers_.command) handlers_.command(LOWORD(wparam));
      return 0;
    case kQuitRequestMessage:
      if (handlers_.quit_requested) handlers_.quit_requested();
      return 0;
    default:
      if (message == taskbar_created_ && taskbar_created_ != 0) {
        if (handlers_.taskbar_created) handlers_.taskbar_created();
        return 0;
      }
      return DefWindowProcW(hwnd_, message, wparam, lparam);
  }
}

}  // namespace corvane::windows_shell
