#include "shell/desktop/builtin_calls.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/desktop/app_page.h"

namespace corvane::desktop {
namespace {

using ordered_json = nlohmann::ordered_json;

CommandResult unavailable(std::string_view group, std::string_view op) {
  return std::unexpected("Not available: plugin:" + std::string(group) + "|" + std::string(op));
}

std::string string_arg(const nlohmann::json& args, const char* name) {
  const auto found = args.find(name);
  return found != args.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

CommandResult BuiltinCalls::call(std::string_view group, std::string_view op,
                                 const nlohmann::json& args) {
  if (group == "event") {
    // Events reach the page as DOM events; listening needs nothing from the shell.
    if (op == "listen" || op == "unlisten") return ordered_json(nullptr);
    if (op == "emit" || op == "emit_to") {
      const auto name = string_arg(args, "event");
      if (name.empty()) return std::unexpected(std::string("Missing argument: event"));
      events_.emit(name, args.value("payload", nlohmann::json()));
      return ordered_json(nullptr);
    }
  } else if (group == "app") {
    if (op == "version") return ordered_json(CORVANE_AGENT_VERSION);
    if (op == "shell_version") {
      return ordered_json(std::to_string(webkit_get_major_version()) + "." +
                          std::to_string(webkit_get_minor_version()) + "." +
                          std::to_string(webkit_get_micro_version()));
    }
    if (op == "identifier") return ordered_json(app_.app_id);
    if (op == "bundle_type") return ordered_json("deb");
    if (op == "supports_multiple_windows") return ordered_json(false);
  } else if (group == "window") {
    return window_call(op);
  } else if (group == "os") {
    return os_call(op);
  } else if (group == "autostart" && op == "enable") {
    if (auto enabled = app_.platform.start_at_logon.enable(app_.app_id, "--autostart"); !enabled) {
      return std::unexpected(enabled.error());
    }
    return ordered_json(nullptr);
  } else if (group == "shell" && op == "open") {
    const auto uri = string_arg(args, "path");
    if (!opens_externally(uri)) return std::unexpected("Not allowed to open: " + uri);
    hooks_.open_externally(uri);
    return ordered_json(nullptr);
  } else if (group == "process" && op == "exit") {
    hooks_.request_exit();
    return ordered_json(nullptr);
  }
  return unavailable(group, op);
}

CommandResult BuiltinCalls::window_call(std::string_view op) {
  GtkWindow* window = window_.window();
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  const auto state = gdk_window ? gdk_window_get_state(gdk_window) : GdkWindowState{};
  if (op == "show" || op == "set_focus") {
    window_.show_and_focus();
  } else if (op == "hide" || op == "close") {
    window_.hide();  // closing the main window only hides it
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
    return ordered_json(window_.visible());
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
    return unavailable("window", op);
  }
  return ordered_json(nullptr);
}

CommandResult BuiltinCalls::os_call(std::string_view op) {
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
  return unavailable("os", op);
}

}  // namespace corvane::desktop
