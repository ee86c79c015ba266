#pragma once

#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

namespace corvane::testing {

// A visible top-level window on a thread of its own that pumps its messages (under Wine the
// thread that owns a window is the one that takes its X events in).
class ProbeWindow {
 public:
  explicit ProbeWindow(const std::wstring& title);
  ~ProbeWindow();
  ProbeWindow(const ProbeWindow&) = delete;
  ProbeWindow& operator=(const ProbeWindow&) = delete;
  HWND handle() const { return window_; }

 private:
  std::thread thread_;
  HWND window_ = nullptr;
  DWORD thread_id_ = 0;
};

// Runs `command` with the host's /bin/sh (Wine starts host programs such as xdotool) and waits
// until it has ended, at most `timeout`. False when it did not end in time or failed.
bool run_host_command(const std::string& command,
                      std::chrono::milliseconds timeout = std::chrono::seconds(15));

// Gives the keyboard focus to the window whose title contains `title` (ASCII), through the
// window manager, and moves the pointer over it.
bool activate_window(const std::string& title);

// Waits up to `timeout` for `done` to hold, pumping nothing; polls every 20 ms.
template <typename Pred>
bool wait_until(Pred done, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    Sleep(20);
  }
  return true;
}

// The display tests need: the runner sets DISPLAY for Wine's X11 driver.
bool has_display();

}  // namespace corvane::testing
