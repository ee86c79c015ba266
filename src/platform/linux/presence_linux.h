#pragma once

#include <memory>
#include <mutex>

#include "platform/linux/dbus_linux.h"
#include "platform/linux/x_display_linux.h"
#include "platform/presence.h"

namespace corvane::platform {

// X11: the idle time from the XScreenSaver extension. Wayland (GNOME): from Mutter's idle monitor.
// The lock state from the screensaver service on the session bus, else logind's LockedHint on the
// system bus; unlocked when neither answers. When the idle time cannot be read, the answer is the
// time since boot, as a failing last-input query yields the whole tick count.
class LinuxPresence final : public Presence {
 public:
  LinuxPresence();
  std::uint64_t input_idle_ms() override;
  bool is_desktop_locked() override;

 private:
  std::optional<std::uint64_t> x11_idle_ms();
  std::optional<std::uint64_t> mutter_idle_ms();

  const bool wayland_;
  std::mutex x_mutex_;
  std::unique_ptr<XConnection> x_;
  DbusConnection session_bus_{DbusConnection::Bus::Session};
  DbusConnection system_bus_{DbusConnection::Bus::System};
};

}  // namespace corvane::platform
