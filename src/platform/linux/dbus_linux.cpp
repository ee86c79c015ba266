#include "platform/linux/dbus_linux.h"

#include <unistd.h>

#include <cstdlib>

namespace corvane::platform {
namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

bool socket_exists(const std::string& path) {
  return ::access(path.c_str(), F_OK) == 0;
}

}  // namespace

DbusConnection::~DbusConnection() {
  if (connection_ != nullptr) g_object_unref(connection_);
}

std::optional<std::string> DbusConnection::address() const {
  if (bus_ == Bus::Session) {
    if (auto address = env("DBUS_SESSION_BUS_ADDRESS")) return address;
    if (auto runtime = env("XDG_RUNTIME_DIR"); runtime && socket_exists(*runtime + "/bus")) {
      return "unix:path=" + *runtime + "/bus";
    }
    return std::nullopt;
  }
  if (auto address = env("DBUS_SYSTEM_BUS_ADDRESS")) return address;
  if (socket_exists("/run/dbus/system_bus_socket")) return "unix:path=/run/dbus/system_bus_socket";
  return std::nullopt;
}

GDBusConnection* DbusConnection::connection() {
  std::lock_guard lock(mutex_);
  if (connection_ != nullptr && g_dbus_connection_is_closed(connection_)) {
    g_object_unref(connection_);
    connection_ = nullptr;
  }
  if (connection_ == nullptr) {
    const auto bus_address = address();
    if (!bus_address) return nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        bus_address->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (connection_ == nullptr) return nullptr;
  }
  return G_DBUS_CONNECTION(g_object_ref(connection_));
}

GVariant* DbusConnection::call(const char* name, const char* path, const char* interface,
                               const char* method, const GVariantType* reply_type, int timeout_ms) {
  GDBusConnection* bus = connection();
  if (bus == nullptr) return nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, name, path, interface, method, nullptr, reply_type,
                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr, nullptr);
  g_object_unref(bus);
  return reply;
}

GVariant* DbusConnection::property(const char* name, const char* path, const char* interface,
                                   const char* property, int timeout_ms) {
  GDBusConnection* bus = connection();
  if (bus == nullptr) return nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, name, path, "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", interface, property), G_VARIANT_TYPE("(v)"),
                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr, nullptr);
  g_object_unref(bus);
  if (reply == nullptr) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

}  // namespace corvane::platform
