#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace corvane {

// Where the core's events to the interface go ("auth-expired", "auth-recovered"): the window's
// page in the desktop shell, standard output in the headless one.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view name, const nlohmann::json& payload) = 0;
};

// For a run with no listener: its events go nowhere.
class DiscardedEvents final : public EventSink {
 public:
  void emit(std::string_view, const nlohmann::json&) override {}
};

}  // namespace corvane
