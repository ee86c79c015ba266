#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/event_sink.h"

namespace corvane::testing {

// An event sink that keeps every event it is given, in order.
struct RecordedEvents final : EventSink {
  void emit(std::string_view name, const nlohmann::json& payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(std::string(name), payload);
  }
  std::vector<std::pair<std::string, nlohmann::json>> all() const {
    std::lock_guard lock(mutex);
    return events;
  }
  mutable std::mutex mutex;
  std::vector<std::pair<std::string, nlohmann::json>> events;
};

}  // namespace corvane::testing
