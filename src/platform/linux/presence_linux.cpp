#include "platform/linux/presence_linux.h"

namespace corvane::platform {

// Placeholder until the X11 and D-Bus probes exist: nobody idle, never locked.
std::uint64_t LinuxPresence::input_idle_ms() {
  return 0;
}

bool LinuxPresence::is_desktop_locked() {
  return false;
}

}  // namespace corvane::platform
