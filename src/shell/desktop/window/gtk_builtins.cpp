#include "shell/desktop/window/gtk_builtins.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>

#include "shell/web_host/builtin_calls.h"

namespace corvane::desktop {
namespace {

using ordered_json = nlohmann::ordered_json;

}  // namespace

CommandResult gtk_window_call(MainWindow& main_window, std::string_view op) {
  GtkWindow* window = main_window.window();
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  const auto state = gdk_window ? gdk_window_get_state(gdk_window) : GdkWindowState{};
  if (op == "show" || op == "set_focus") {
    main_window.show_and_focus();
  } else if (op == "hide" || op == "close") {
    main_window.hide();  // closing the main window only hides it
  } else if (op == "minimize") {
    gtk_window_iconify(window);
  } else if (op == "toggle_maximize") {
    if (gtk_window_is_maximized(window)) {
      gtk_window_unmaximize(window);
    } else {
      gtk_window_maximize(window);
    }
  } else if (op == "title") {
    return ordered_json(gtk_window_get_title(window));
  } else if (op == "is_visible") {
    return ordered_json(main_window.visible());
  } else if (op == "is_focused") {
    return ordered_json(gtk_window_is_active(window) == TRUE);
  } else if (op == "is_maximized") {
    return ordered_json(gtk_window_is_maximized(window) == TRUE);
  } else if (op == "is_minimized") {
    return ordered_json((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
  } else if (op == "is_fullscreen") {
    return ordered_json((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  } else if (op == "is_resizable") {
    return ordered_json(gtk_window_get_resizable(window) == TRUE);
  } else if (op == "is_decorated") {
    return ordered_json(gtk_window_get_decorated(window) == TRUE);
  } else if (op == "scale_factor") {
    return ordered_json(gtk_widget_get_scale_factor(GTK_WIDGET(window)));
  } else if (op == "inner_size" || op == "outer_size") {
    int width = 0;
    int height = 0;
    gtk_window_get_size(window, &width, &height);
    return ordered_json{{"width", width}, {"height", height}};
  } else if (op == "inner_position" || op == "outer_position") {
    int x = 0;
    int y = 0;
    gtk_window_get_position(window, &x, &y);
    return ordered_json{{"x", x}, {"y", y}};
  } else {
    return web_host::builtin_unavailable("window", op);
  }
  return ordered_json(nullptr);
}

CommandResult gtk_os_call(std::string_view op) {
  if (op == "platform" || op == "os_type") return ordered_json("linux");
  if (op == "family") return ordered_json("unix");
  if (op == "exe_extension") return ordered_json("");
  if (op == "version") {
    char* version = g_get_os_info(G_OS_INFO_KEY_VERSION_ID);
    ordered_json answer = version ? ordered_json(version) : ordered_json("unknown");
    g_free(version);
    return answer;
  }
  if (op == "locale") {
    const char* const* names = g_get_language_names();
    if (names == nullptr || names[0] == nullptr || std::string_view(names[0]) == "C") {
      return ordered_json(nullptr);
    }
    std::string locale = names[0];
    locale = locale.substr(0, locale.find_first_of(".@"));
    std::ranges::replace(locale, '_', '-');
    return ordered_json(locale);
  }
  return web_host::builtin_unavailable("os", op);
}

std::string webkit_version_text() {
  return std::to_string(webkit_get_major_version()) + "." +
         std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

}  // namespace corvane::desktop
