#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/local_day.h"

namespace corvane {

// A day's record from the rows that concern it, backend and queued alike. A row is counted once
// however many times it is given (the same id delivered and still queued); a session that crosses
// midnight counts only its part of the day in the figures and keeps its real start and end.
class DayRecordBuilder {
 public:
  explicit DayRecordBuilder(LocalDay day) : day_(day) {}

  // A `work_sessions` row. `queued`: the row comes from the local queue.
  void add_session(const nlohmann::json& row, bool queued);
  // A queued close of a session (the update's members: "ended_at" and the totals).
  void close_session(std::string_view id, const nlohmann::json& updates);
  void add_event(const nlohmann::json& row);
  void add_heartbeat(const nlohmann::json& row);
  // A `daily_activity` or `daily_applications` row of the day: the backend's sums of the detail
  // it has removed, added to what the remaining rows give.
  void add_daily_activity(const nlohmann::json& row);
  void add_daily_application(const nlohmann::json& row);

  // The `get_day_record` result.
  nlohmann::ordered_json build(bool offline) const;

 private:
  struct Session {
    std::string started_at;
    std::optional<std::string> ended_at;
    std::string hostname;
    bool from_backend = false;
  };
  LocalDay day_;
  std::map<std::string, Session> sessions_;
  std::map<std::string, nlohmann::json> events_;
  std::map<std::string, nlohmann::json> heartbeats_;
  std::vector<nlohmann::json> daily_activity_;
  std::vector<nlohmann::json> daily_applications_;
};

}  // namespace corvane
