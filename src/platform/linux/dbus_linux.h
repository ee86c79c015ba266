#pragma once

#include <gio/gio.h>

#include <mutex>
#include <optional>
#include <string>

namespace corvane::platform {

// A private connection to the session or the system bus, opened on first use and again after the
// bus went away. Private, so that losing the bus never ends the process (GIO's shared bus
// connections do), and never auto-launched: no bus address, no connection.
class DbusConnection {
 public:
  enum class Bus { Session, System };
  explicit DbusConnection(Bus bus) : bus_(bus) {}
  ~DbusConnection();
  DbusConnection(const DbusConnection&) = delete;
  DbusConnection& operator=(const DbusConnection&) = delete;

  // Calls `method` with no arguments and returns the reply (caller unrefs), or nothing when no
  // bus, no such service or no answer within `timeout_ms`.
  GVariant* call(const char* name, const char* path, const char* interface, const char* method,
                 const GVariantType* reply_type, int timeout_ms);
  // Reads a property through org.freedesktop.DBus.Properties.Get; the inner value (caller unrefs).
  GVariant* property(const char* name, const char* path, const char* interface,
                     const char* property, int timeout_ms);

  // A new reference to the connection (caller unrefs), opened when needed; nothing when there is
  // no bus or it cannot be reached.
  GDBusConnection* connection();
  // Where the bus is expected; nothing when this session has none at all.
  std::optional<std::string> address() const;

 private:
  const Bus bus_;
  std::mutex mutex_;
  GDBusConnection* connection_ = nullptr;
};

}  // namespace corvane::platform
