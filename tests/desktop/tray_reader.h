#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>
#include <vector>

namespace corvane::testing {

struct TrayEntry {
  int id = 0;
  std::string label;
  bool enabled = true;
  bool separator = false;
};

// Reads and drives the tray item registered with the test's StatusNotifier watcher, over D-Bus,
// the way a desktop's tray host does.
class TrayReader {
 public:
  TrayReader() { bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr); }
  ~TrayReader() {
    if (bus_) g_object_unref(bus_);
  }
  TrayReader(const TrayReader&) = delete;
  TrayReader& operator=(const TrayReader&) = delete;

  // The registered items, "busname/path".
  std::vector<std::string> items() const {
    std::vector<std::string> out;
    GVariant* value =
        get_property("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                     "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems");
    if (value == nullptr) return out;
    GVariantIter iter;
    g_variant_iter_init(&iter, value);
    const char* item = nullptr;
    while (g_variant_iter_next(&iter, "&s", &item))
      out.emplace_back(item);
    g_variant_unref(value);
    return out;
  }

  // A string (or object path) property of the item.
  std::optional<std::string> item_property(const std::string& item, const char* name) const {
    const auto [service, path] = split(item);
    GVariant* value = get_property(service, path, "org.kde.StatusNotifierItem", name);
    if (value == nullptr) return std::nullopt;
    std::string text = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    return text;
  }

  std::vector<TrayEntry> menu(const std::string& item) const {
    std::vector<TrayEntry> entries;
    const auto [service, path] = split(item);
    const auto menu_path = item_property(item, "Menu");
    if (!menu_path) return entries;
    const char* no_props[] = {nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, service.c_str(), menu_path->c_str(), "com.canonical.dbusmenu", "GetLayout",
        g_variant_new("(ii^as)", 0, -1, no_props), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        nullptr);
    if (reply == nullptr) return entries;
    guint revision = 0;
    GVariant* layout = nullptr;
    g_variant_get(reply, "(u@(ia{sv}av))", &revision, &layout);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      TrayEntry entry;
      GVariant* props = nullptr;
      g_variant_get_child(child, 0, "i", &entry.id);
      props = g_variant_get_child_value(child, 1);
      const char* text = nullptr;
      if (g_variant_lookup(props, "label", "&s", &text)) entry.label = text;
      gboolean enabled = TRUE;
      if (g_variant_lookup(props, "enabled", "b", &enabled)) entry.enabled = enabled;
      const char* type = nullptr;
      if (g_variant_lookup(props, "type", "&s", &type))
        entry.separator = std::string(type) == "separator";
      gboolean visible = TRUE;
      g_variant_lookup(props, "visible", "b", &visible);
      if (visible) entries.push_back(entry);
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(reply);
    return entries;
  }

  // A click on a menu entry, as a tray host sends it.
  bool click(const std::string& item, int entry_id) const {
    const auto [service, path] = split(item);
    const auto menu_path = item_property(item, "Menu");
    if (!menu_path) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, service.c_str(), menu_path->c_str(), "com.canonical.dbusmenu", "Event",
        g_variant_new("(isvu)", entry_id, "clicked", g_variant_new_int32(0), 0u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
  }

  // The host's activation gesture on the icon.
  bool secondary_activate(const std::string& item) const {
    const auto [service, path] = split(item);
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, service.c_str(), path.c_str(), "org.kde.StatusNotifierItem", "SecondaryActivate",
        g_variant_new("(ii)", 0, 0), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
  }

 private:
  static std::pair<std::string, std::string> split(const std::string& item) {
    const auto slash = item.find('/');
    return {item.substr(0, slash), item.substr(slash)};
  }

  GVariant* get_property(const std::string& service, const std::string& path, const char* iface,
                         const char* name) const {
    if (bus_ == nullptr) return nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, service.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", iface, name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, nullptr);
    if (reply == nullptr) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }

  GDBusConnection* bus_ = nullptr;
};

}  // namespace corvane::testing
