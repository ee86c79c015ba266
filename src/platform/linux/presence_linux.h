#pragma once

#include <chrono>
#include <memory>
#include <mutex>

#include "platform/linux/dbus_linux.h"
#include "platform/linux/presence_watch_linux.h"
#include "platform/linux/x_display_linux.h"
#include "platform/presence.h"

namespace corvane::platform {

// The idle time from the XScreenSaver extension (X11 only), else Mutter's idle monitor (GNOME),
// else the session's org.freedesktop.ScreenSaver (KDE and others); nothing when none answers.
// The lock state from the screensaver service on the session bus, else logind's LockedHint on the
// system bus; unlocked when neither answers. The lock state and which services run come from the
// buses' signals once they are watched (started on first use); until then, or while a bus is not
// watched, the services are asked.
class LinuxPresence final : public Presence {
 public:
  // How often the watched values are read again although no signal came.
  static constexpr std::chrono::milliseconds kResyncPeriod{60'000};

  explicit LinuxPresence(std::chrono::milliseconds resync_period = kResyncPeriod);
  std::optional<std::uint64_t> input_idle_ms() override;
  bool is_desktop_locked() override;
  std::optional<std::chrono::nanoseconds> lock_changed_at() override;

 private:
  std::optional<std::uint64_t> x11_idle_ms();
  std::optional<std::uint64_t> mutter_idle_ms();
  std::optional<std::uint64_t> session_idle_ms();
  bool asked_lock_state();
  PresenceWatch& watch();
  bool may_run(PresenceWatch::Service service);

  const bool wayland_;
  const std::chrono::milliseconds resync_period_;
  std::once_flag watch_started_;
  std::unique_ptr<PresenceWatch> watch_;
  std::mutex x_mutex_;
  std::unique_ptr<XConnection> x_;
  DbusConnection session_bus_{DbusConnection::Bus::Session};
  DbusConnection system_bus_{DbusConnection::Bus::System};
};

}  // namespace corvane::platform
