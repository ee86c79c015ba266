#pragma once

#include <gio/gio.h>

#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/linux/dbus_linux.h"

namespace corvane::platform {

// The desktop's lock state and which presence services run, kept up to date from the buses'
// signals on a thread of its own, so that asking costs no bus round trip: the screensaver's
// ActiveChanged, logind's PropertiesChanged and the buses' NameOwnerChanged. The values are read
// again every `resync_period` as well, for a service that changes without signalling and for a
// bus that went away and came back.
class PresenceWatch {
 public:
  // The services watched, in the order the lock state is taken from.
  enum Service : std::size_t {
    FreedesktopScreenSaver,
    GnomeScreenSaver,
    MutterIdleMonitor,
    Logind,
    kServiceCount
  };

  explicit PresenceWatch(std::chrono::milliseconds resync_period);
  ~PresenceWatch();
  PresenceWatch(const PresenceWatch&) = delete;
  PresenceWatch& operator=(const PresenceWatch&) = delete;

  // The lock state as the signals tell it; nothing while a bus that exists is not watched (the
  // caller then asks the services itself).
  std::optional<bool> locked() const;
  // The boot_time() reading at which the watched lock state last changed (or became known); nothing
  // while it is not watched.
  std::optional<std::chrono::nanoseconds> lock_changed_at() const;
  // Whether `service` has an owner on its bus; nothing while that bus is not watched.
  std::optional<bool> running(Service service) const;

  struct BusWatch;

 private:
  struct Cached {
    bool running = false;
    bool answers = false;  // tells its lock state
    bool locked = false;
  };

  void run();
  void watch_bus(BusWatch& bus);
  void unwatch_bus(BusWatch& bus);
  void refresh(Service service, GDBusConnection* connection);
  void set(Service service, Cached value);
  void set_known(DbusConnection::Bus bus, bool known);
  // Both with `mutex_` held.
  std::optional<bool> locked_held() const;
  void note_lock_change();
  static gboolean on_resync(gpointer self);
  static void on_signal(GDBusConnection* connection, const gchar* sender, const gchar* path,
                        const gchar* interface, const gchar* member, GVariant* parameters,
                        gpointer data);
  static void on_closed(GDBusConnection* connection, gboolean remote_peer_vanished, GError* error,
                        gpointer data);

  const std::chrono::milliseconds resync_period_;
  GMainContext* context_;
  GMainLoop* loop_;
  mutable std::mutex mutex_;
  std::array<Cached, kServiceCount> cached_{};
  // Buses with no address at all count as watched: nothing can run on them.
  std::array<bool, 2> bus_known_{false, false};
  std::optional<bool> last_locked_;
  std::optional<std::chrono::nanoseconds> lock_changed_at_;
  std::array<std::unique_ptr<BusWatch>, 2> buses_;
  std::thread thread_;
};

}  // namespace corvane::platform
