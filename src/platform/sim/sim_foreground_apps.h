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
  std::optional<ForegroundApp> foreground_app() override {
    std::lock_guard lock(mutex_);
    return app_;
  }

 private:
  std::mutex mutex_;
  std::optional<ForegroundApp> app_;
};

}  // namespace corvane::platform
