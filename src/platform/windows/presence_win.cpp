#include "platform/windows/presence_win.h"

#include <windows.h>

namespace corvane::platform {

std::uint64_t idle_ms_from_ticks(std::uint32_t tick_count, std::uint32_t last_input_tick) {
  return tick_count >= last_input_tick ? tick_count - last_input_tick : 0;
}

std::optional<std::uint64_t> WindowsPresence::input_idle_ms() {
  LASTINPUTINFO info{};
  info.cbSize = sizeof info;
  // A failing call would read as idle since boot; presence is unknown instead.
  if (!GetLastInputInfo(&info)) return std::nullopt;
  return idle_ms_from_ticks(GetTickCount(), info.dwTime);
}

bool WindowsPresence::is_desktop_locked() {
  const HDESK desk = OpenInputDesktop(0, FALSE, DESKTOP_SWITCHDESKTOP);
  if (desk == nullptr) return true;
  CloseDesktop(desk);
  return false;
}

}  // namespace corvane::platform
