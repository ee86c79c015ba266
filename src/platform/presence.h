#pragma once

#include <cstdint>

namespace corvane::platform {

// Whether somebody is at the workstation: time since the last keyboard or mouse input, and
// whether the desktop is locked. Both answer something even when the system call fails (what
// each answers then is the platform's rule); they are cheap enough to call every few seconds.
class Presence {
 public:
  virtual ~Presence() = default;
  // Milliseconds since the last input of the user's session.
  virtual std::uint64_t input_idle_ms() = 0;
  virtual bool is_desktop_locked() = 0;
};

}  // namespace corvane::platform
