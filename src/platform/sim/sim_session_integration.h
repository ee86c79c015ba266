#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/session_integration.h"

namespace corvane::platform {

// Remembers what the agent asked to start at logon.
class SimStartAtLogon final : public StartAtLogon {
 public:
  std::expected<void, std::string> enable(std::string_view app_id,
                                          std::string_view argument) override {
    std::lock_guard lock(mutex_);
    entry_ = std::string(app_id) + " " + std::string(argument);
    return {};
  }
  std::optional<std::string> entry() const {
    std::lock_guard lock(mutex_);
    return entry_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> entry_;
};

// Claims shared by every SimSingleInstance of the process, as if each were a process of its own.
class SimSingleInstance final : public SingleInstance {
 public:
  ~SimSingleInstance() override {
    std::lock_guard lock(claims_mutex());
    if (held_) claims().erase(*held_);
  }
  std::expected<bool, std::string> acquire(std::string_view app_id) override {
    std::lock_guard lock(claims_mutex());
    if (held_) return *held_ == app_id;
    if (!claims().insert(std::string(app_id)).second) return false;
    held_ = std::string(app_id);
    return true;
  }

 private:
  static std::mutex& claims_mutex() {
    static std::mutex m;
    return m;
  }
  static std::set<std::string>& claims() {
    static std::set<std::string> s;
    return s;
  }
  std::optional<std::string> held_;
};

}  // namespace corvane::platform
