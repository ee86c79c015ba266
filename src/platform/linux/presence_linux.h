#pragma once

#include "platform/presence.h"

namespace corvane::platform {

class LinuxPresence final : public Presence {
 public:
  std::uint64_t input_idle_ms() override;
  bool is_desktop_locked() override;
};

}  // namespace corvane::platform
