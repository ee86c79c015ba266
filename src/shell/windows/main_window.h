#pragma once

#include <windows.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace corvane::windows_shell {

inline constexpr wchar_t kMainWindowClass[] = L"CorvaneDuzorirodMain";
inline constexpr wchar_t kMainWindowTitle[] = L"Corvane Duzorirod";
// In pixels at 96 dpi; scaled to the window's monitor.
inline constexpr int kMainWidth = 480;
inline constexpr int kMainHeight = 700;
inline constexpr int kMainMinWidth = 400;
inline constexpr int kMainMinHeight = 600;

// Messages of the main window besides the system's.
inline constexpr UINT kRunTaskMessage = WM_APP + 1;      // lParam: a std::function<void()>* to run
inline constexpr UINT kTrayMessage = WM_APP + 2;         // the tray icon's notifications
inline constexpr UINT kQuitRequestMessage = WM_APP + 3;  // leave the message loop

struct MainWindowHandlers {
  // The client area changed size (the web view fills it).
  std::function<void(RECT client)> resized;
  std::function<void(WPARAM, LPARAM)> tray_notification;
  // A menu entry of the window's popup menus was chosen.
  std::function<void(UINT id)> command;
  // Explorer started again: the tray icon is to be added again.
  std::function<void()> taskbar_created;
  // The session ends (logoff, shutdown): the process may be ended as soon as this returns.
  std::function<void()> session_ending;
  std::function<void()> quit_requested;
  // The window was hidden (a close request included).
  std::function<void()> hidden;
  // The timer of `start_timer` fired.
  std::function<void()> timer;
};

// The window labelled "main": "Corvane Duzorirod", 480 × 700, never smaller than 400 × 600 (both
// scaled to the monitor's DPI), with the application icon. Created hidden and never destroyed
// while the agent runs: a close request hides it.
class MainWindow {
 public:
  static std::expected<std::unique_ptr<MainWindow>, std::string> create(
      HINSTANCE instance, HICON big_icon, HICON small_icon, MainWindowHandlers handlers);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  HWND hwnd() const { return hwnd_; }
  void show_and_focus();
  void hide();
  bool visible() const;

  // Runs `task` on the main thread; from any thread. Tasks still queued when the window goes are
  // dropped.
  void post_task(std::function<void()> task);
  // Any thread.
  void request_quit();
  // One timer, main thread: `handlers.timer` runs after `ms` (and again every `ms` until stopped).
  void start_timer(UINT ms);
  void stop_timer();

 private:
  explicit MainWindow(MainWindowHandlers handlers) : handlers_(std::move(handlers)) {}
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);

  MainWindowHandlers handlers_;
  HWND hwnd_ = nullptr;
  UINT taskbar_created_ = 0;
};

}  // namespace corvane::windows_shell
