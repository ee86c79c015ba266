#pragma once

#include <chrono>
#include <optional>

namespace corvane::web_host {

// When the window's page (the web view and its processes) may be let go: once the window has
// stayed hidden for `delay`, unless the page holds itself because the employee is on a screen
// whose work a reload would lose (a half-read policy, a half-drawn signature). Showing the window
// builds the page again. The shells arm a timer at `due()` and ask `may_release` when it fires.
class PageRelease {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  explicit PageRelease(std::chrono::milliseconds delay) : delay_(delay) {}

  void shown() { hidden_since_.reset(); }
  void hidden(TimePoint now) {
    if (!hidden_since_) hidden_since_ = now;
  }
  // A hold let go while hidden counts the delay again from then.
  void hold(bool held, TimePoint now) {
    if (held_ && !held && hidden_since_) hidden_since_ = now;
    held_ = held;
  }
  bool held() const { return held_; }

  // When to look again; none while shown or held.
  std::optional<TimePoint> due() const {
    if (!hidden_since_ || held_) return std::nullopt;
    return *hidden_since_ + delay_;
  }
  bool may_release(TimePoint now) const {
    const auto at = due();
    return at && now >= *at;
  }
  // The page is gone: its hold went with it.
  void released() { held_ = false; }

  std::chrono::milliseconds delay() const { return delay_; }

 private:
  std::chrono::milliseconds delay_;
  std::optional<TimePoint> hidden_since_;
  bool held_ = false;
};

// How long a hidden window keeps its page in a shipped build.
inline constexpr std::chrono::minutes kPageReleaseDelay{5};

}  // namespace corvane::web_host
