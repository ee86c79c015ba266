#include "shell/web_host/pending_events.h"

#include <algorithm>
#include <string_view>

namespace corvane::web_host {
namespace {

bool is_auth_state(std::string_view name) {
  return name == "auth-expired" || name == "auth-recovered";
}

}  // namespace

void PendingEvents::add(std::string name, nlohmann::json payload) {
  if (is_auth_state(name)) {
    std::erase_if(events_, [](const PendingEvent& e) { return is_auth_state(e.name); });
  }
  events_.push_back({std::move(name), std::move(payload)});
  if (events_.size() > capacity_) {
    events_.erase(events_.begin(),
                  events_.begin() + static_cast<std::ptrdiff_t>(events_.size() - capacity_));
  }
}

std::vector<PendingEvent> PendingEvents::take() {
  return std::exchange(events_, {});
}

}  // namespace corvane::web_host
