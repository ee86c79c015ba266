#include "platform/linux/presence_watch_linux.h"

#include <vector>

#include "platform/system_time.h"
#include "platform/thread_name.h"

namespace corvane::platform {
namespace {

using Bus = DbusConnection::Bus;

constexpr int kWatchCallTimeoutMs = 1'000;

struct ServiceInfo {
  const char* name;
  const char* path;
  const char* interface;
  Bus bus;
};
constexpr ServiceInfo kServices[] = {
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
     Bus::Session},
    {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", Bus::Session},
    {"org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
     "org.gnome.Mutter.IdleMonitor", Bus::Session},
    {"org.freedesktop.login1", "/org/freedesktop/login1/session/auto",
     "org.freedesktop.login1.Session", Bus::System},
};

std::size_t index_of(Bus bus) {
  return bus == Bus::Session ? 0 : 1;
}

bool has_owner(GDBusConnection* connection, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
      kWatchCallTimeoutMs, nullptr, nullptr);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

// The boolean a service answers, by method or by property; nothing when it does not answer.
std::optional<bool> read_lock_state(GDBusConnection* connection, const ServiceInfo& service,
                                    bool by_property) {
  GVariant* reply =
      by_property
          ? g_dbus_connection_call_sync(
                connection, service.name, service.path, "org.freedesktop.DBus.Properties", "Get",
                g_variant_new("(ss)", service.interface, "LockedHint"), G_VARIANT_TYPE("(v)"),
                G_DBUS_CALL_FLAGS_NO_AUTO_START, kWatchCallTimeoutMs, nullptr, nullptr)
          : g_dbus_connection_call_sync(connection, service.name, service.path, service.interface,
                                        "GetActive", nullptr, G_VARIANT_TYPE("(b)"),
                                        G_DBUS_CALL_FLAGS_NO_AUTO_START, kWatchCallTimeoutMs,
                                        nullptr, nullptr);
  if (reply == nullptr) return std::nullopt;
  GVariant* value = by_property ? g_variant_get_child_value(reply, 0) : g_variant_ref(reply);
  GVariant* inner =
      by_property ? g_variant_get_variant(value) : g_variant_get_child_value(value, 0);
  std::optional<bool> state;
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN)) {
    state = g_variant_get_boolean(inner) != FALSE;
  }
  g_variant_unref(inner);
  g_variant_unref(value);
  g_variant_unref(reply);
  return state;
}

}  // namespace

struct PresenceWatch::BusWatch {
  struct Target {
    PresenceWatch* watch;
    BusWatch* bus;
    Service service;
  };

  BusWatch(PresenceWatch* owner, Bus kind) : kind(kind), bus(kind) {
    for (std::size_t i = 0; i < kServiceCount; ++i) {
      targets[i] = {owner, this, static_cast<Service>(i)};
    }
  }

  Bus kind;
  DbusConnection bus;
  GDBusConnection* connection = nullptr;
  gulong closed_handler = 0;
  std::vector<guint> subscriptions;
  std::array<Target, kServiceCount> targets{};
};

PresenceWatch::PresenceWatch(std::chrono::milliseconds resync_period)
    : resync_period_(resync_period),
      context_(g_main_context_new()),
      loop_(g_main_loop_new(context_, FALSE)) {
  buses_[0] = std::make_unique<BusWatch>(this, Bus::Session);
  buses_[1] = std::make_unique<BusWatch>(this, Bus::System);
  thread_ = std::thread([this] { run(); });
}

PresenceWatch::~PresenceWatch() {
  // Quits from inside the loop, so that a quit before the loop runs is not lost.
  GSource* quit = g_idle_source_new();
  g_source_set_callback(
      quit,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_, nullptr);
  g_source_attach(quit, context_);
  g_source_unref(quit);
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

std::optional<bool> PresenceWatch::locked() const {
  std::lock_guard lock(mutex_);
  return locked_held();
}

std::optional<std::chrono::nanoseconds> PresenceWatch::lock_changed_at() const {
  std::lock_guard lock(mutex_);
  if (!locked_held()) return std::nullopt;
  return lock_changed_at_;
}

void PresenceWatch::note_lock_change() {
  const auto now_locked = locked_held();
  if (now_locked && now_locked != last_locked_) lock_changed_at_ = boot_time();
  last_locked_ = now_locked;
}

std::optional<bool> PresenceWatch::locked_held() const {
  if (!bus_known_[index_of(Bus::Session)]) return std::nullopt;
  for (const Service screensaver : {FreedesktopScreenSaver, GnomeScreenSaver}) {
    if (cached_[screensaver].answers) return cached_[screensaver].locked;
  }
  if (!bus_known_[index_of(Bus::System)]) return std::nullopt;
  return cached_[Logind].answers && cached_[Logind].locked;
}

std::optional<bool> PresenceWatch::running(Service service) const {
  std::lock_guard lock(mutex_);
  if (!bus_known_[index_of(kServices[service].bus)]) return std::nullopt;
  return cached_[service].running;
}

void PresenceWatch::run() {
  set_current_thread_name("presence-watch");
  g_main_context_push_thread_default(context_);
  for (auto& bus : buses_)
    watch_bus(*bus);
  GSource* resync = g_timeout_source_new(static_cast<guint>(resync_period_.count()));
  g_source_set_callback(resync, &PresenceWatch::on_resync, this, nullptr);
  g_source_attach(resync, context_);
  g_main_loop_run(loop_);
  g_source_destroy(resync);
  g_source_unref(resync);
  for (auto& bus : buses_)
    unwatch_bus(*bus);
  // Signals already queued for this context are dropped with it.
  while (g_main_context_iteration(context_, FALSE)) {
  }
  g_main_context_pop_thread_default(context_);
}

void PresenceWatch::watch_bus(BusWatch& bus) {
  if (!bus.bus.address()) {
    // No such bus in this session: nothing to watch, and nothing to ask either.
    set_known(bus.kind, true);
    return;
  }
  bus.connection = bus.bus.connection();
  if (bus.connection == nullptr) return;
  bus.closed_handler =
      g_signal_connect(bus.connection, "closed", G_CALLBACK(&PresenceWatch::on_closed), &bus);
  auto subscribe = [&](const char* sender, const char* interface, const char* member,
                       const char* path, const char* arg0, Service service) {
    bus.subscriptions.push_back(g_dbus_connection_signal_subscribe(
        bus.connection, sender, interface, member, path, arg0, G_DBUS_SIGNAL_FLAGS_NONE,
        &PresenceWatch::on_signal, &bus.targets[service], nullptr));
  };
  for (std::size_t i = 0; i < kServiceCount; ++i) {
    const auto service = static_cast<Service>(i);
    const ServiceInfo& info = kServices[i];
    if (info.bus != bus.kind) continue;
    subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
              "/org/freedesktop/DBus", info.name, service);
    if (service == FreedesktopScreenSaver || service == GnomeScreenSaver) {
      subscribe(info.name, info.interface, "ActiveChanged", info.path, nullptr, service);
    } else if (service == Logind) {
      // Sent from the session's own path, not from "auto": any session's change is read again.
      subscribe(info.name, "org.freedesktop.DBus.Properties", "PropertiesChanged", nullptr,
                info.interface, service);
    }
  }
  // Subscribed first, read then: a change in between arrives as a signal afterwards.
  for (std::size_t i = 0; i < kServiceCount; ++i) {
    if (kServices[i].bus == bus.kind) refresh(static_cast<Service>(i), bus.connection);
  }
  set_known(bus.kind, true);
}

void PresenceWatch::unwatch_bus(BusWatch& bus) {
  set_known(bus.kind, false);
  if (bus.connection == nullptr) return;
  for (const guint id : bus.subscriptions)
    g_dbus_connection_signal_unsubscribe(bus.connection, id);
  bus.subscriptions.clear();
  g_signal_handler_disconnect(bus.connection, bus.closed_handler);
  g_object_unref(bus.connection);
  bus.connection = nullptr;
  for (std::size_t i = 0; i < kServiceCount; ++i) {
    if (kServices[i].bus == bus.kind) set(static_cast<Service>(i), {});
  }
}

void PresenceWatch::refresh(Service service, GDBusConnection* connection) {
  const ServiceInfo& info = kServices[service];
  if (service == MutterIdleMonitor) {
    set(service, {has_owner(connection, info.name), false, false});
    return;
  }
  if (const auto state = read_lock_state(connection, info, service == Logind)) {
    set(service, {true, true, *state});
  } else {
    set(service, {has_owner(connection, info.name), false, false});
  }
}

void PresenceWatch::set(Service service, Cached value) {
  std::lock_guard lock(mutex_);
  cached_[service] = value;
  note_lock_change();
}

void PresenceWatch::set_known(Bus bus, bool known) {
  std::lock_guard lock(mutex_);
  bus_known_[index_of(bus)] = known;
  note_lock_change();
}

gboolean PresenceWatch::on_resync(gpointer self) {
  auto* watch = static_cast<PresenceWatch*>(self);
  for (auto& bus : watch->buses_) {
    if (bus->connection == nullptr) {
      watch->watch_bus(*bus);
      continue;
    }
    for (std::size_t i = 0; i < kServiceCount; ++i) {
      if (kServices[i].bus == bus->kind) watch->refresh(static_cast<Service>(i), bus->connection);
    }
  }
  return G_SOURCE_CONTINUE;
}

void PresenceWatch::on_signal(GDBusConnection* connection, const gchar* /*sender*/,
                              const gchar* /*path*/, const gchar* /*interface*/,
                              const gchar* member, GVariant* parameters, gpointer data) {
  const auto& target = *static_cast<BusWatch::Target*>(data);
  const std::string_view signal = member;
  if (signal == "ActiveChanged") {
    gboolean active = FALSE;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
    g_variant_get(parameters, "(b)", &active);
    target.watch->set(target.service, {true, true, active != FALSE});
    return;
  }
  if (signal == "NameOwnerChanged") {
    const gchar* new_owner = nullptr;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
    g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &new_owner);
    if (*new_owner == '\0') {
      target.watch->set(target.service, {});
      return;
    }
  }
  // A new owner, or logind's properties changed: read the service again.
  target.watch->refresh(target.service, connection);
}

void PresenceWatch::on_closed(GDBusConnection* /*connection*/, gboolean /*remote_peer_vanished*/,
                              GError* /*error*/, gpointer data) {
  // The callers ask the services themselves until the next resync watches the bus again.
  auto& bus = *static_cast<BusWatch*>(data);
  bus.targets[0].watch->unwatch_bus(bus);
}

}  // namespace corvane::platform
