#pragma once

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
};

}  // namespace corvane::platform
