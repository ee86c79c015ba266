#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "commands/command_table.h"
#include "shell/desktop/window/command_channel.h"
#include "shell/desktop/window/main_window.h"
#include "shell/desktop/window_link.h"
#include "shell/web_host/page_release.h"

namespace corvane::desktop {

struct WindowShellSettings {
  // WebKitWebDriver may drive the window.
  bool automation = false;
  // For the command channel's tests: an origin the view may also navigate to.
  std::string extra_navigation_origin;
  // How long the hidden window keeps its page.
  std::chrono::milliseconds page_release_delay = web_host::kPageReleaseDelay;
};

// The agent's window process: the main window and its page (WebKit, with its web and network
// processes), started by the agent when the window must be shown and linked to it by a socket.
// The page's calls go to the agent, except those that need the window itself; the agent's events
// and requests ("show", "hide") come back. Once the window has stayed hidden for the release delay
// (never while the page holds itself) the process ends, and with it WebKit's processes; it also
// ends when the agent does.
class WindowShell {
 public:
  WindowShell(int link_fd, WindowShellSettings settings);
  ~WindowShell();
  WindowShell(const WindowShell&) = delete;
  WindowShell& operator=(const WindowShell&) = delete;

  // Runs until the process should end; answers its exit code.
  int run();

 private:
  void on_message(const nlohmann::json& message);
  void build_window(const nlohmann::json& hello);
  void route(const web_host::CommandMessage& message, CommandTable::Reply reply);
  CommandResult window_call(std::string_view group, std::string_view op,
                            const nlohmann::json& args);
  void page_built(WebKitWebView* view);
  void load_when_ready();
  void window_shown();
  void window_hidden();
  void arm_release_timer();
  void cancel_release_timer();
  void release_when_due();
  void warn(std::string_view text);
  void quit();

  WindowShellSettings settings_;
  WindowLink link_;
  CommandChannel channel_;
  std::unique_ptr<MainWindow> window_;
  GdkPixbuf* icon_ = nullptr;
  web_host::PageRelease page_release_;
  guint release_timer_ = 0;
  bool agent_ready_ = false;
  std::uint64_t next_call_ = 1;
  std::map<std::uint64_t, CommandTable::Reply> calls_;
  GMainLoop* loop_ = nullptr;
};

}  // namespace corvane::desktop
