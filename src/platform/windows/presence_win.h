#pragma once

#include "platform/presence.h"

namespace corvane::platform {

// GetLastInputInfo against GetTickCount for idle time (nothing when the call fails); the
// workstation counts as locked when the input desktop cannot be opened (the secure desktop of the
// lock screen has the input).
class WindowsPresence final : public Presence {
 public:
  std::optional<std::uint64_t> input_idle_ms() override;
  bool is_desktop_locked() override;
};

// The idle time from the tick count and the last input's tick, on 32-bit values: 0 when the
// tick count is behind the input's tick (the counter wrapped around).
std::uint64_t idle_ms_from_ticks(std::uint32_t tick_count, std::uint32_t last_input_tick);

}  // namespace corvane::platform
