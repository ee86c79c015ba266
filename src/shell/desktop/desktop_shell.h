#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "app/app_state.h"
#include "commands/command_table.h"
#include "shell/desktop/tray_icon.h"
#include "shell/desktop/window_process.h"
#include "shell/web_host/builtin_calls.h"
#include "shell/web_host/command_router.h"

namespace corvane::desktop {

struct ShellSettings {
  bool autostart = false;
};

// The desktop agent's resident process: one GtkApplication per user (a second launch shows the
// running window), the tray icon, the start-up routine on the main thread, and the exit handler on
// every way out (tray "Quitter", SIGTERM, SIGINT, SIGHUP, the end of the desktop session, the
// interface's exit request). The window and its page run in a window process started on demand
// (WindowProcess): hidden in the tray, the agent holds nothing of the web engine.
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

  AppState& app_;
  CommandTable& commands_;
  ShellSettings settings_;
  GtkApplication* application_ = nullptr;
  GdkPixbuf* icon_ = nullptr;
  web_host::CommandRouter router_;
  std::unique_ptr<web_host::BuiltinCalls> builtins_;
  std::unique_ptr<WindowProcess> window_;
  TrayIcon tray_;
  bool activated_ = false;
  bool started_ = false;
  int exit_code_ = 0;
};

}  // namespace corvane::desktop
