#pragma once

#include <mutex>

#include "platform/foreground_apps.h"

namespace corvane::platform {

// The foreground application as the test sets it; nothing at first.
class SimForegroundApps final : public ForegroundApps {
 public:
  void set(std::optional<ForegroundApp> app) {
    std::lock_guard lock(mutex_);
    app_ = std::move(app);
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
  int polls_ = 0;
};

}  // namespace corvane::platform
