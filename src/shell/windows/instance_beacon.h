#pragma once

#include <windows.h>

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace corvane::windows_shell {

// How a second launch reaches the running instance of the same user: the running one keeps a
// message-only window named after the application and the user's SID; the second one finds it,
// lets it take the foreground and asks it to show its window.
class InstanceBeacon {
 public:
  InstanceBeacon() = default;
  ~InstanceBeacon();
  InstanceBeacon(const InstanceBeacon&) = delete;
  InstanceBeacon& operator=(const InstanceBeacon&) = delete;

  // In the running instance. `second_launch` runs on the main thread.
  std::expected<void, std::string> listen(HINSTANCE instance, std::string_view app_id,
                                          std::function<void()> second_launch);

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

  HWND hwnd_ = nullptr;
  std::function<void()> second_launch_;
};

// In a second launch: asks the running instance to show its window. False when no running
// instance answered within a few seconds (it may still be starting).
bool signal_running_instance(std::string_view app_id);

}  // namespace corvane::windows_shell
