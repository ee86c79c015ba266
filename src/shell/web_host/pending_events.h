#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace corvane::web_host {

struct PendingEvent {
  std::string name;
  nlohmann::json payload;
};

// The core's events that no page was there to receive, kept for the next page. Of the
// authentication state only the latest counts: "auth-expired" and "auth-recovered" replace each
// other. Other events keep their order; past `capacity` the oldest go.
class PendingEvents {
 public:
  explicit PendingEvents(std::size_t capacity = 64) : capacity_(capacity) {}

  void add(std::string name, nlohmann::json payload);
  // Everything kept, oldest first; leaves nothing behind.
  std::vector<PendingEvent> take();
  bool empty() const { return events_.empty(); }

 private:
  std::size_t capacity_;
  std::vector<PendingEvent> events_;
};

}  // namespace corvane::web_host
