#pragma once

#include <mutex>
#include <optional>

#include "platform/capture_watch.h"

namespace corvane::platform {

// Microphone capture as the test scripts it; available and not capturing at first.
class SimCaptureWatch final : public CaptureWatch {
 public:
  // A capture starts or ends at `at` (a reading of the test's monotonic clock).
  void set_capturing(bool capturing, std::chrono::nanoseconds at) {
    std::lock_guard lock(mutex_);
    state_ = {capturing, at, {}};
    if (capturing) state_.programs.push_back({"call", true});
    unavailable_.reset();
  }
  // Only `program`, whose capture does not count (a sound server's filter), holds the microphone.
  void set_ignored_capture(std::string program) {
    std::lock_guard lock(mutex_);
    state_ = {false, state_.since, {{std::move(program), false}}};
    unavailable_.reset();
  }
  // The workstation stops telling, for `reason`.
  void set_unavailable(std::string reason) {
    std::lock_guard lock(mutex_);
    unavailable_ = std::move(reason);
  }

  // Tests script what counts directly.
  void set_call_policy(CallPolicy) override {}

  std::expected<CaptureActivity, std::string> capture_activity() override {
    std::lock_guard lock(mutex_);
    if (unavailable_) return std::unexpected(*unavailable_);
    return state_;
  }

 private:
  std::mutex mutex_;
  CaptureActivity state_;
  std::optional<std::string> unavailable_;
};

}  // namespace corvane::platform
