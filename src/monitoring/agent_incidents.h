#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "outbox/store.h"
#include "util/clock.h"

namespace corvane {

inline constexpr std::string_view kUncleanExit = "unclean_exit";
inline constexpr std::string_view kClockJump = "clock_jump";
inline constexpr std::string_view kPolicyRefused = "policy_refused";

// What an agent could only tell afterwards, queued like every record so that none is lost:
// `agent_incidents` in the backend, written once in `user_id`'s name (the owner who delivers it).
struct AgentIncident {
  std::string user_id;
  std::string computer_hostname;
  std::string_view kind;
  UtcTime occurred_at;
  nlohmann::json detail = nlohmann::json::object();
};

// The queued row's id (the incident's own).
std::expected<std::string, std::string> queue_incident(OutboxStore& outbox,
                                                       const AgentIncident& incident);

}  // namespace corvane
