#include "record/day_record.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "util/time_format.h"

namespace corvane {
namespace {

using ordered_json = nlohmann::ordered_json;

std::string text_or(const nlohmann::json& row, const char* name, std::string fallback = {}) {
  const auto it = row.find(name);
  return it != row.end() && it->is_string() ? it->get<std::string>() : fallback;
}

std::int64_t integer_or_zero(const nlohmann::json& row, const char* name) {
  const auto it = row.find(name);
  return it != row.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

std::optional<UtcTime> instant(const std::string& text) {
  const auto parsed = parse_rfc3339(text);
  if (!parsed) return std::nullopt;
  return parsed->instant;
}

std::int64_t seconds_between(UtcTime from, UtcTime to) {
  return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

// The seconds of an event that fall within the day: all of it when it lies inside, else the
// overlap (never more than the event's own duration, which leaves out a suspend).
std::int64_t seconds_within(const LocalDay& day, const nlohmann::json& event) {
  const auto start = instant(text_or(event, "started_at"));
  const auto end = instant(text_or(event, "ended_at"));
  if (!start || !end) return 0;
  const std::int64_t duration = integer_or_zero(event, "duration_seconds");
  if (*start >= day.start && *end <= day.end) return duration;
  const auto from = std::max(*start, day.start);
  const auto to = std::min(*end, day.end);
  if (to <= from) return 0;
  return std::min(seconds_between(from, to), duration);
}

struct Seconds {
  std::int64_t active = 0;
  std::int64_t idle = 0;
  std::int64_t locked = 0;
  // Presence without input while a microphone was in use: already inside `active`, shown apart.
  std::int64_t call = 0;
};

void add_seconds(Seconds& s, std::string_view event_type, std::int64_t n) {
  if (event_type == "app_focus") s.active += n;
  if (event_type == "idle") s.idle += n;
  if (event_type == "locked") s.locked += n;
  if (event_type == "call") s.call += n;
}

template <typename Json>
void put_seconds(Json& out, const Seconds& s) {
  out["active_seconds"] = s.active;
  out["idle_seconds"] = s.idle;
  out["locked_seconds"] = s.locked;
  out["call_seconds"] = s.call;
}

}  // namespace

void DayRecordBuilder::add_session(const nlohmann::json& row, bool queued) {
  const std::string id = text_or(row, "id");
  if (id.empty()) return;
  auto [it, inserted] = sessions_.try_emplace(id);
  Session& s = it->second;
  if (const auto started = text_or(row, "started_at"); !started.empty() && s.started_at.empty()) {
    s.started_at = started;
  }
  if (const auto ended = text_or(row, "ended_at"); !ended.empty()) s.ended_at = ended;
  if (const auto host = text_or(row, "computer_hostname"); !host.empty()) s.hostname = host;
  if (!queued) s.from_backend = true;
}

void DayRecordBuilder::close_session(std::string_view id, const nlohmann::json& updates) {
  const auto it = sessions_.find(std::string(id));
  if (it == sessions_.end()) return;
  if (const auto ended = text_or(updates, "ended_at"); !ended.empty()) it->second.ended_at = ended;
}

void DayRecordBuilder::add_event(const nlohmann::json& row) {
  const std::string id = text_or(row, "id");
  if (!id.empty()) events_.try_emplace(id, row);
}

void DayRecordBuilder::add_heartbeat(const nlohmann::json& row) {
  const std::string id = text_or(row, "id");
  if (!id.empty()) heartbeats_.try_emplace(id, row);
}

void DayRecordBuilder::add_daily_activity(const nlohmann::json& row) {
  if (row.is_object()) daily_activity_.push_back(row);
}

void DayRecordBuilder::add_daily_application(const nlohmann::json& row) {
  if (row.is_object()) daily_applications_.push_back(row);
}

ordered_json DayRecordBuilder::build(bool offline) const {
  std::map<std::string, Seconds> by_session;
  Seconds totals;
  struct AppTotals {
    std::int64_t seconds = 0;
    std::map<std::optional<std::string>, std::int64_t> titles;
  };
  std::map<std::string, AppTotals> apps;
  // The removed detail's sums: whole seconds with no title and no hour.
  std::int64_t summed_keystrokes = 0;
  std::int64_t summed_mouse = 0;
  for (const auto& row : daily_activity_) {
    totals.active += integer_or_zero(row, "active_seconds");
    totals.idle += integer_or_zero(row, "idle_seconds");
    totals.locked += integer_or_zero(row, "locked_seconds");
    totals.call += integer_or_zero(row, "call_seconds");
    summed_keystrokes += integer_or_zero(row, "keystrokes");
    summed_mouse += integer_or_zero(row, "mouse_movements");
  }
  for (const auto& row : daily_applications_) {
    apps[text_or(row, "app_name", "?")].seconds += integer_or_zero(row, "seconds");
  }
  for (const auto& [id, event] : events_) {
    const std::int64_t n = seconds_within(day_, event);
    if (n <= 0) continue;
    const std::string type = text_or(event, "event_type");
    add_seconds(totals, type, n);
    add_seconds(by_session[text_or(event, "work_session_id")], type, n);
    if (type != "app_focus") continue;
    AppTotals& app = apps[text_or(event, "app_name", "?")];
    app.seconds += n;
    const auto title = event.find("window_title");
    app.titles[title != event.end() && title->is_string()
                   ? std::optional<std::string>(title->get<std::string>())
                   : std::nullopt] += n;
  }

  // Sessions that overlap the day, oldest first.
  std::vector<std::pair<UtcTime, const std::pair<const std::string, Session>*>> listed;
  for (const auto& entry : sessions_) {
    const auto start = instant(entry.second.started_at);
    if (!start || *start >= day_.end) continue;
    if (entry.second.ended_at) {
      const auto end = instant(*entry.second.ended_at);
      if (end && *end <= day_.start) continue;
    }
    listed.emplace_back(*start, &entry);
  }
  std::ranges::sort(listed, [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second->first < b.second->first;
  });

  ordered_json out;
  out["date"] = format_local_date(day_.date);
  out["offline"] = offline;
  ordered_json totals_json = ordered_json::object();
  put_seconds(totals_json, totals);
  out["totals"] = std::move(totals_json);

  ordered_json sessions = ordered_json::array();
  for (const auto& [start, entry] : listed) {
    const auto& [id, s] = *entry;
    ordered_json item;
    item["id"] = id;
    item["started_at"] = s.started_at;
    item["ended_at"] = s.ended_at ? ordered_json(*s.ended_at) : ordered_json(nullptr);
    const auto found = by_session.find(id);
    put_seconds(item, found != by_session.end() ? found->second : Seconds{});
    item["computer_hostname"] = s.hostname;
    item["queued"] = !s.from_backend;
    sessions.push_back(std::move(item));
  }
  out["sessions"] = std::move(sessions);

  std::vector<std::pair<std::string, const AppTotals*>> ranked;
  for (const auto& [name, totals_of_app] : apps)
    ranked.emplace_back(name, &totals_of_app);
  std::ranges::stable_sort(
      ranked, [](const auto& a, const auto& b) { return a.second->seconds > b.second->seconds; });
  ordered_json applications = ordered_json::array();
  for (const auto& [name, app] : ranked) {
    std::vector<std::pair<std::optional<std::string>, std::int64_t>> titles(app->titles.begin(),
                                                                            app->titles.end());
    std::ranges::stable_sort(titles,
                             [](const auto& a, const auto& b) { return a.second > b.second; });
    ordered_json title_list = ordered_json::array();
    for (const auto& [title, seconds] : titles) {
      ordered_json t;
      t["title"] = title ? ordered_json(*title) : ordered_json(nullptr);
      t["private"] = !title.has_value();
      t["seconds"] = seconds;
      title_list.push_back(std::move(t));
    }
    ordered_json item;
    item["app_name"] = name;
    item["seconds"] = app->seconds;
    item["titles"] = std::move(title_list);
    applications.push_back(std::move(item));
  }
  out["applications"] = std::move(applications);

  std::array<std::pair<std::int64_t, std::int64_t>, 24> hours{};
  for (const auto& [id, beat] : heartbeats_) {
    const auto at = instant(text_or(beat, "recorded_at"));
    if (!at || *at < day_.start || *at >= day_.end) continue;
    // The hour the workstation's clock showed: on the day the clock goes back both stretches of
    // the repeated hour count in it; on the day it goes forward the skipped hour stays empty.
    const auto hour = local_hour(day_, *at);
    hours[static_cast<std::size_t>(hour)].first += integer_or_zero(beat, "keyboard_strokes_count");
    hours[static_cast<std::size_t>(hour)].second += integer_or_zero(beat, "mouse_movements_count");
  }
  ordered_json input = ordered_json::array();
  for (std::size_t h = 0; h < hours.size(); ++h) {
    ordered_json item;
    item["hour"] = h;
    item["keystrokes"] = hours[h].first;
    item["mouse"] = hours[h].second;
    input.push_back(std::move(item));
  }
  out["input_by_hour"] = std::move(input);
  // Present when part of the day comes from the daily totals: their input has no hour.
  if (daily_activity_.empty() && daily_applications_.empty()) {
    out["daily_totals"] = nullptr;
  } else {
    ordered_json summed;
    summed["keystrokes"] = summed_keystrokes;
    summed["mouse"] = summed_mouse;
    out["daily_totals"] = std::move(summed);
  }
  return out;
}

}  // namespace corvane
