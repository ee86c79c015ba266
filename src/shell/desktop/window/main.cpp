// corvane-agent-window: the desktop agent's window and its page, in a process of its own that the
// agent starts when the window must be shown and that ends once the window has stayed hidden for
// a while, so that the agent hidden in the tray holds nothing of the web engine.
#include <gtk/gtk.h>

#include <charconv>
#include <cstdio>
#include <string_view>
#include <utility>

#include "shell/desktop/window/test_settings.h"
#include "shell/desktop/window/window_shell.h"

int main(int argc, char** argv) {
  using namespace corvane::desktop;
  // The agent passes its end of the link as "--link-fd=N".
  int link_fd = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg.starts_with("--link-fd=")) {
      const auto value = arg.substr(10);
      std::from_chars(value.data(), value.data() + value.size(), link_fd);
    }
  }
  if (link_fd < 0) {
    std::fprintf(stderr, "corvane-agent-window is started by corvane-agent\n");
    return 2;
  }
  // The agent's own name, for the window manager's class and the desktop file.
  g_set_prgname("corvane-agent");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "fatal: cannot open the display\n");
    return 1;
  }
  WindowShellSettings settings;
  settings.automation = automation_requested();
  settings.extra_navigation_origin = test_navigation_origin();
  settings.page_release_delay = page_release_delay(settings.page_release_delay);
  WindowShell shell(link_fd, std::move(settings));
  return shell.run();
}
