#include "shell/web_host/grant_table.h"

#include <algorithm>
#include <vector>

namespace corvane::web_host {
namespace {

struct GroupGrant {
  std::string_view group;
  std::vector<std::string_view> ops;
};

// What the page may call besides the agent's own commands.
const GroupGrant kGrants[] = {
    {"event", {"listen", "unlisten", "emit", "emit_to"}},
    {"app",
     {"version", "shell_version", "identifier", "bundle_type", "register_listener",
      "remove_listener", "supports_multiple_windows"}},
    {"window",
     {// read-only queries
      "inner_position", "outer_position", "inner_size", "outer_size", "scale_factor",
      "available_monitors", "current_monitor", "primary_monitor", "monitor_from_point",
      "cursor_position", "is_fullscreen", "is_minimized", "is_maximized", "is_focused",
      "is_decorated", "is_resizable", "is_maximizable", "is_minimizable", "is_closable",
      "is_visible", "is_enabled", "is_always_on_top", "theme", "title",
      // actions
      "show", "hide", "close", "minimize", "set_focus", "toggle_maximize"}},
    {"webview",
     {"get_all_webviews", "webview_position", "webview_size", "toggle_devtools", "hold_page"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"create_default", "append", "insert", "prepend", "remove", "remove_at", "items", "get",
      "text", "set_text", "is_checked", "set_checked", "is_enabled", "set_enabled",
      "set_accelerator", "set_icon", "popup", "set_as_app_menu", "set_as_window_menu"}},
    {"tray",
     {"get_by_id", "remove_by_id", "set_icon", "set_tooltip", "set_title", "set_menu",
      "set_visible", "set_icon_as_template", "set_show_menu_on_left_click", "set_temp_dir_path"}},
    {"resources", {"close"}},
    {"os", {"platform", "version", "family", "os_type", "exe_extension", "locale"}},
    {"autostart", {"enable", "disable", "is_enabled"}},
    {"store",
     {"load", "get_store", "get", "set", "has", "delete", "keys", "values", "entries", "length",
      "clear", "reset", "reload", "save"}},
    {"shell", {"open"}},
    {"dialog", {"save"}},
    {"process", {"exit"}},
};

}  // namespace

std::optional<BuiltinCall> parse_builtin_call(std::string_view name) {
  constexpr std::string_view prefix = "plugin:";
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  const auto bar = name.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == name.size()) return std::nullopt;
  return BuiltinCall{name.substr(0, bar), name.substr(bar + 1)};
}

bool is_granted(const BuiltinCall& call) {
  return std::ranges::any_of(kGrants, [&](const GroupGrant& grant) {
    return grant.group == call.group && std::ranges::find(grant.ops, call.op) != grant.ops.end();
  });
}

}  // namespace corvane::web_host
