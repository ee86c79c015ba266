#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace corvane::platform {

// Whether somebody is at the workstation: time since the last keyboard or mouse input, and
// whether the desktop is locked. They are cheap enough to call every few seconds.
class Presence {
 public:
  virtual ~Presence() = default;
  // Milliseconds since the last input of the user's session; nothing when this desktop does not
  // tell (presence is then unknown, which is not the same as idle).
  virtual std::optional<std::uint64_t> input_idle_ms() = 0;
  // Unlocked when the lock state cannot be read.
  virtual bool is_desktop_locked() = 0;
  // The boot_time() reading at which the lock state last changed, as the desktop's own signal
  // told it; nothing where the state is only known by asking (it is then dated when seen).
  virtual std::optional<std::chrono::nanoseconds> lock_changed_at() { return std::nullopt; }
};

}  // namespace corvane::platform
