#include "platform/linux/presence_linux.h"

#include <X11/extensions/scrnsaver.h>

namespace corvane::platform {
namespace {

// Answers within the lock detector's 5-second period even when a service hangs.
constexpr int kCallTimeoutMs = 1'000;

struct ScreenSaverService {
  const char* name;
  const char* path;
  const char* interface;
};
constexpr ScreenSaverService kScreenSavers[] = {
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"},
    {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver"},
};

}  // namespace

LinuxPresence::LinuxPresence(std::chrono::milliseconds resync_period)
    : wayland_(is_wayland_session()), resync_period_(resync_period) {}

PresenceWatch& LinuxPresence::watch() {
  std::call_once(watch_started_,
                 [this] { watch_ = std::make_unique<PresenceWatch>(resync_period_); });
  return *watch_;
}

// False only when the watch knows the service is not there, which spares a call that would fail.
bool LinuxPresence::may_run(PresenceWatch::Service service) {
  return watch().running(service).value_or(true);
}

std::optional<std::uint64_t> LinuxPresence::x11_idle_ms() {
  std::lock_guard lock(x_mutex_);
  if (x_ && x_->broken()) x_.reset();
  if (!x_) x_ = XConnection::open();
  if (!x_) return std::nullopt;
  Display* display = x_->display();
  int event_base = 0;
  int error_base = 0;
  if (!XScreenSaverQueryExtension(display, &event_base, &error_base)) return std::nullopt;
  XScreenSaverInfo info{};
  if (!XScreenSaverQueryInfo(display, DefaultRootWindow(display), &info) || x_->broken()) {
    return std::nullopt;
  }
  return info.idle;
}

std::optional<std::uint64_t> LinuxPresence::mutter_idle_ms() {
  if (!may_run(PresenceWatch::MutterIdleMonitor)) return std::nullopt;
  GVariant* reply = session_bus_.call(
      "org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
      "org.gnome.Mutter.IdleMonitor", "GetIdletime", G_VARIANT_TYPE("(t)"), kCallTimeoutMs);
  if (reply == nullptr) return std::nullopt;
  guint64 idle = 0;
  g_variant_get(reply, "(t)", &idle);
  g_variant_unref(reply);
  return idle;
}

std::optional<std::uint64_t> LinuxPresence::session_idle_ms() {
  if (!may_run(PresenceWatch::FreedesktopScreenSaver)) return std::nullopt;
  GVariant* reply = session_bus_.call("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                      "org.freedesktop.ScreenSaver", "GetSessionIdleTime",
                                      G_VARIANT_TYPE("(u)"), kCallTimeoutMs);
  if (reply == nullptr) return std::nullopt;
  guint32 idle = 0;
  g_variant_get(reply, "(u)", &idle);
  g_variant_unref(reply);
  return idle;
}

std::optional<std::uint64_t> LinuxPresence::input_idle_ms() {
  // On Wayland the X display (XWayland) sees only X programs' input.
  if (!wayland_) {
    if (auto idle = x11_idle_ms()) return idle;
  }
  if (auto idle = mutter_idle_ms()) return idle;
  return session_idle_ms();
}

bool LinuxPresence::is_desktop_locked() {
  if (const auto locked = watch().locked()) return *locked;
  return asked_lock_state();
}

std::optional<std::chrono::nanoseconds> LinuxPresence::lock_changed_at() {
  return watch().lock_changed_at();
}

bool LinuxPresence::asked_lock_state() {
  for (const auto& service : kScreenSavers) {
    GVariant* reply = session_bus_.call(service.name, service.path, service.interface, "GetActive",
                                        G_VARIANT_TYPE("(b)"), kCallTimeoutMs);
    if (reply == nullptr) continue;
    gboolean active = FALSE;
    g_variant_get(reply, "(b)", &active);
    g_variant_unref(reply);
    return active != FALSE;
  }
  GVariant* hint =
      system_bus_.property("org.freedesktop.login1", "/org/freedesktop/login1/session/auto",
                           "org.freedesktop.login1.Session", "LockedHint", kCallTimeoutMs);
  if (hint == nullptr) return false;
  const bool locked =
      g_variant_is_of_type(hint, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(hint) != FALSE;
  g_variant_unref(hint);
  return locked;
}

}  // namespace corvane::platform
