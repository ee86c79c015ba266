#pragma once

#include <chrono>
#include <mutex>
#include <optional>

#include "platform/foreground_apps.h"

namespace corvane::platform {

// The foreground application as the test sets it; nothing at first.
class SimForegroundApps final : public ForegroundApps {
 public:
  void set(std::optional<ForegroundApp> app) {
    std::lock_guard lock(mutex_);
    app_ = std::move(app);
  }
  // `app` comes to the front at `at`, a reading of the test's monotonic clock, as a notice tells.
  void set(std::optional<ForegroundApp> app, std::chrono::nanoseconds at) {
    std::lock_guard lock(mutex_);
    app_ = std::move(app);
    changed_at_ = at;
  }
  void set_unavailable(std::optional<std::string> reason) {
    std::lock_guard lock(mutex_);
    unavailable_ = std::move(reason);
  }
  std::optional<ForegroundApp> foreground_app() override {
    std::lock_guard lock(mutex_);
    ++polls_;
    return app_;
  }
  std::optional<std::chrono::nanoseconds> foreground_changed_at() override {
    std::lock_guard lock(mutex_);
    return changed_at_;
  }
  std::optional<std::string> unavailable_reason() override {
    std::lock_guard lock(mutex_);
    return unavailable_;
  }
  int polls() const {
    std::lock_guard lock(mutex_);
    return polls_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<ForegroundApp> app_;
  std::optional<std::string> unavailable_;
  std::optional<std::chrono::nanoseconds> changed_at_;
  int polls_ = 0;
};

}  // namespace corvane::platform
