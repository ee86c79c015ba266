#pragma once

#include <memory>
#include <mutex>

#include "platform/linux/dbus_linux.h"
#include "platform/linux/x_display_linux.h"
#include "platform/presence.h"

namespace corvane::platform {

// The idle time from the XScreenSaver extension (X11 only), else Mutter's idle monitor (GNOME),
// else the session's org.freedesktop.ScreenSaver (KDE and others); nothing when none answers.
// The lock state from the screensaver service on the session bus, else logind's LockedHint on the
// system bus; unlocked when neither answers.
class LinuxPresence final : public Presence {
 public:
  LinuxPresence();
  std::optional<std::uint64_t> input_idle_ms() override;
  bool is_desktop_locked() override;

 private:
  std::optional<std::uint64_t> x11_idle_ms();
  std::optional<std::uint64_t> mutter_idle_ms();
  std::optional<std::uint64_t> session_idle_ms();

  const bool wayland_;
  std::mutex x_mutex_;
  std::unique_ptr<XConnection> x_;
  DbusConnection session_bus_{DbusConnection::Bus::Session};
  DbusConnection system_bus_{DbusConnection::Bus::System};
};

}  // namespace corvane::platform
