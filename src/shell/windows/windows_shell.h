#pragma once

#include <windows.h>

#include <memory>

#include "app/app_state.h"
#include "commands/command_table.h"
#include "shell/web_host/builtin_calls.h"
#include "shell/web_host/page_release.h"
#include "shell/windows/instance_beacon.h"
#include "shell/windows/main_window.h"
#include "shell/windows/page_host.h"
#include "shell/windows/tray_icon.h"
#include "shell/windows/webview2_host.h"

namespace corvane::windows_shell {

struct ShellSettings {
  bool autostart = false;
  // Test builds only: no web view (see test_switches.h).
  bool skip_web_view = false;
};

// Exit codes besides 0.
inline constexpr int kExitStartFailed = 1;
inline constexpr int kExitWebViewMissing = 2;

// The Windows window shell: one instance per user (a second launch shows the running window),
// the main window hosting the page in WebView2, the tray icon, the start-up routine on the main
// thread, and the exit handler on every way out ("Quitter", the page's exit call, the end of the
// Windows session, Ctrl+C on a test build's console). The web view, and with it WebView2's
// browser, renderer and network processes, exists only while someone may look at it: not before
// the window is first shown, and not once it has stayed hidden for the release delay.
class WindowsShell {
 public:
  WindowsShell(AppState& app, CommandTable& commands, ShellSettings settings);
  ~WindowsShell();
  WindowsShell(const WindowsShell&) = delete;
  WindowsShell& operator=(const WindowsShell&) = delete;

  // Runs until exit; answers the process's exit code.
  int run(HINSTANCE instance);

 private:
  bool start();
  std::expected<void, std::string> build_tray();
  void start_web_view();
  void show_window();
  void window_hidden();
  void hold_page(bool held);
  void arm_release_timer();
  void release_page_when_due();
  void replace_web_view();
  void drop_web_view();
  void web_view_failed(long hresult, const std::string& step);
  void fatal(int code, const std::string& message);
  void request_exit();
  void exit_once();
  void open_externally(const std::string& uri);

  AppState& app_;
  CommandTable& commands_;
  ShellSettings settings_;
  HINSTANCE instance_ = nullptr;
  HICON big_icon_ = nullptr;
  HICON small_icon_ = nullptr;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<PageHost> page_;
  std::unique_ptr<web_host::BuiltinCalls> builtins_;
  std::unique_ptr<WebView2Host> web_view_;
  InstanceBeacon beacon_;
  TrayIcon tray_;
  web_host::PageRelease page_release_{web_host::kPageReleaseDelay};
  bool page_ready_ = false;
  bool started_ = false;
  bool exited_ = false;
  int exit_code_ = 0;
};

}  // namespace corvane::windows_shell
