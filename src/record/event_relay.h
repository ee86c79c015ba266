#pragma once

#include <mutex>

#include "util/event_sink.h"

namespace corvane {

// Forwards events to a sink named later: commands are registered before the shell's channel
// exists. Events sent with no target go nowhere.
class EventRelay final : public EventSink {
 public:
  void set_target(EventSink* target) {
    std::lock_guard lock(mutex_);
    target_ = target;
  }
  void emit(std::string_view name, const nlohmann::json& payload) override {
    std::lock_guard lock(mutex_);
    if (target_ != nullptr) target_->emit(name, payload);
  }

 private:
  std::mutex mutex_;
  EventSink* target_ = nullptr;
};

}  // namespace corvane
