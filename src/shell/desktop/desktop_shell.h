#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "app/app_state.h"
#include "commands/command_table.h"
#include "shell/desktop/command_channel.h"
#include "shell/desktop/main_window.h"
#include "shell/desktop/tray_icon.h"
#include "shell/web_host/builtin_calls.h"
#include "shell/web_host/page_release.h"

namespace corvane::desktop {

struct ShellSettings {
  bool autostart = false;
  // WebKitWebDriver may drive the window.
  bool automation = false;
  // For the command channel's tests: an origin the view may also navigate to.
  std::string extra_navigation_origin;
  // How long the hidden window keeps its page.
  std::chrono::milliseconds page_release_delay = web_host::kPageReleaseDelay;
};

// The desktop window shell: one GtkApplication per user (a second launch shows the running
// window), the main window with the interface, the tray icon, the start-up routine on the main
// thread, and the exit handler on every way out (tray "Quitter", SIGTERM, SIGINT, SIGHUP, the end
// of the desktop session, the interface's exit request). The window's page, and with it WebKit's
// web and network processes, exists only while someone may look at it: not before the window is
// first shown, and not once it has stayed hidden for the release delay.
class DesktopShell {
 public:
  DesktopShell(AppState& app, CommandTable& commands, ShellSettings settings);
  ~DesktopShell();
  DesktopShell(const DesktopShell&) = delete;
  DesktopShell& operator=(const DesktopShell&) = delete;

  // Runs until exit; answers the process's exit code.
  int run(const char* program);

 private:
  static void on_activate(GApplication* application, gpointer self);
  void start();
  std::expected<void, std::string> build_tray();
  void show_fatal(const std::string& message);
  void request_exit();
  void open_externally(const std::string& uri);
  void page_built(WebKitWebView* view);
  void window_shown();
  void window_hidden();
  void hold_page(bool held);
  void arm_release_timer();
  void cancel_release_timer();
  void release_page_when_due();

  AppState& app_;
  CommandTable& commands_;
  ShellSettings settings_;
  GtkApplication* application_ = nullptr;
  GdkPixbuf* icon_ = nullptr;
  CommandChannel channel_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<web_host::BuiltinCalls> builtins_;
  TrayIcon tray_;
  web_host::PageRelease page_release_;
  guint release_timer_ = 0;
  bool activated_ = false;
  bool started_ = false;
  int exit_code_ = 0;
};

}  // namespace corvane::desktop
