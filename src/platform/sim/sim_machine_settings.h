#pragma once

#include <mutex>

#include "platform/machine_settings.h"

namespace corvane::platform {

// Machine settings as the test scripts them: values, nothing, or a read error per place.
class SimMachineSettings final : public MachineSettings {
 public:
  using Read = std::expected<MachineSettingValues, std::string>;

  void set_policy(Read read) {
    std::lock_guard lock(mutex_);
    policy_ = std::move(read);
  }
  void set_installer(Read read) {
    std::lock_guard lock(mutex_);
    installer_ = std::move(read);
  }
  Read policy() const override {
    std::lock_guard lock(mutex_);
    return policy_;
  }
  Read installer() const override {
    std::lock_guard lock(mutex_);
    return installer_;
  }

 private:
  mutable std::mutex mutex_;
  Read policy_;
  Read installer_;
};

}  // namespace corvane::platform
