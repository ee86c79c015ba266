#include <gmock/gmock.h>

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <functional>
#include <utility>
#include <vector>

#include "record/record_fixture.h"

namespace corvane::testing {
namespace {

using nlohmann::json;
using namespace std::chrono;

struct Totals {
  std::int64_t active = 0;
  std::int64_t idle = 0;
  std::int64_t locked = 0;
  std::int64_t call = 0;
};

struct DayCase {
  std::string name;
  std::string date;
  std::function<void(RecordWorld&)> seed;
  Totals totals;
  std::size_t sessions = 0;
  bool queued_session = false;
};

void one_session(RecordWorld& f) {
  f.rest.add("work_sessions", session_row("s1", "2026-12-15T07:00:00", "2026-12-15T11:00:00"));
  f.rest.add("activity_events", event_row("e1", "s1", "app_focus", "firefox", "Doc A",
                                          "2026-12-15T07:00:00", "2026-12-15T08:00:00", 3600));
  f.rest.add("activity_events", event_row("e2", "s1", "app_focus", "firefox", "Doc B",
                                          "2026-12-15T08:00:00", "2026-12-15T08:30:00", 1800));
  f.rest.add("activity_events", event_row("e3", "s1", "app_focus", "KeePassXC", std::nullopt,
                                          "2026-12-15T08:30:00", "2026-12-15T08:40:00", 600));
  f.rest.add("activity_events", event_row("e4", "s1", "idle", std::nullopt, std::nullopt,
                                          "2026-12-15T08:40:00", "2026-12-15T09:00:00", 1200));
  f.rest.add("activity_events", event_row("e5", "s1", "locked", std::nullopt, std::nullopt,
                                          "2026-12-15T09:00:00", "2026-12-15T09:10:00", 600));
  // A call without input during the first hour's application time: shown apart, counted once.
  f.rest.add("activity_events", event_row("e12", "s1", "call", std::nullopt, std::nullopt,
                                          "2026-12-15T07:00:00", "2026-12-15T08:02:00", 3720));
  f.rest.add("activity_heartbeats", heartbeat_row("h1", "s1", "2026-12-15T07:10:00", 10, 20));
  f.rest.add("activity_heartbeats", heartbeat_row("h2", "s1", "2026-12-15T07:20:00", 5, 1));
  f.rest.add("activity_heartbeats", heartbeat_row("h3", "s1", "2026-12-15T09:30:00", 3, 4));
}

// 22:00 to 02:00 local time; an hour of application time on each side of midnight.
void across_midnight(RecordWorld& f) {
  f.rest.add("work_sessions", session_row("s2", "2026-12-14T21:00:00", "2026-12-15T01:00:00"));
  f.rest.add("activity_events", event_row("e6", "s2", "app_focus", "code", "main.cpp",
                                          "2026-12-14T22:00:00", "2026-12-15T00:00:00", 7200));
  f.rest.add("activity_events", event_row("e7", "s2", "idle", std::nullopt, std::nullopt,
                                          "2026-12-15T00:00:00", "2026-12-15T00:30:00", 1800));
}

void queued_only(RecordWorld& f) {
  f.queue("work_sessions", "INSERT", "s3",
          {{"id", "s3"},
           {"user_id", kUser},
           {"computer_hostname", "PC-COMPTA"},
           {"ip_address", "10.0.0.7"},
           {"started_at", utc("2026-12-15T10:00:00")}});
  f.queue("activity_events", "INSERT", "e8",
          event_row("e8", "s3", "app_focus", "libreoffice", "Budget.ods", "2026-12-15T10:00:00",
                    "2026-12-15T10:10:00", 600));
  f.queue("activity_heartbeats", "INSERT", "h4",
          heartbeat_row("h4", "s3", "2026-12-15T10:05:00", 7, 8));
  // The close was queued after the insert had been tried once: an update row of its own.
  f.queue("work_sessions", "UPDATE", "s3",
          {{"ended_at", utc("2026-12-15T10:10:00")},
           {"total_active_seconds", 600},
           {"total_idle_seconds", 0},
           {"total_locked_seconds", 0}});
}

// The same event and heartbeat delivered and still queued (the delete after delivery did not
// happen yet), plus a queued event the backend does not have.
void delivered_and_queued(RecordWorld& f) {
  f.rest.add("work_sessions", session_row("s4", "2026-12-15T13:00:00", std::nullopt));
  const auto e9 = event_row("e9", "s4", "app_focus", "firefox", "Wiki", "2026-12-15T13:00:00",
                            "2026-12-15T13:10:00", 600);
  const auto h5 = heartbeat_row("h5", "s4", "2026-12-15T13:05:00", 5, 6);
  f.rest.add("activity_events", e9);
  f.rest.add("activity_heartbeats", h5);
  f.queue("activity_events", "INSERT", "e9", e9);
  f.queue("activity_heartbeats", "INSERT", "h5", h5);
  f.queue("activity_events", "INSERT", "e10",
          event_row("e10", "s4", "app_focus", "firefox", "Wiki", "2026-12-15T13:10:00",
                    "2026-12-15T13:15:00", 300));
}

// Another employee's queued rows on the same workstation stay theirs.
void other_employee_queued(RecordWorld& f) {
  f.queue("work_sessions", "INSERT", "s5",
          {{"id", "s5"}, {"user_id", kOtherUser}, {"started_at", utc("2026-12-15T10:00:00")}},
          kOtherUser);
  f.queue("activity_events", "INSERT", "e11",
          event_row("e11", "s5", "app_focus", "firefox", "Autre", "2026-12-15T10:00:00",
                    "2026-12-15T10:10:00", 600),
          kOtherUser);
}

const std::vector<DayCase> kDays = {
    {"one session", "2026-12-15", one_session, {6000, 1200, 600, 3720}, 1, false},
    {"across midnight, second day", "2026-12-15", across_midnight, {3600, 1800, 0}, 1, false},
    {"across midnight, first day", "2026-12-14", across_midnight, {3600, 0, 0}, 1, false},
    {"queued rows only", "2026-12-15", queued_only, {600, 0, 0}, 1, true},
    {"delivered and queued", "2026-12-15", delivered_and_queued, {900, 0, 0}, 1, false},
    {"another employee's queue", "2026-12-15", other_employee_queued, {0, 0, 0}, 0, false},
    {"no record", "2026-12-15", [](RecordWorld&) {}, {0, 0, 0}, 0, false},
    {"a day before the records", "2026-12-13", one_session, {0, 0, 0}, 0, false},
};

class DayRecordTable : public RecordFixture {};

TEST_F(DayRecordTable, TotalsAreTheSumOfTheDaysRowsCountedOnce) {
  for (const auto& day : kDays) {
    SCOPED_TRACE(day.name);
    RecordWorld f;
    day.seed(f);
    const auto record = get_day_record(f.sources(), day.date, "token");
    ASSERT_TRUE(record.has_value()) << record.error();
    EXPECT_EQ((*record)["date"], day.date);
    EXPECT_EQ((*record)["offline"], false);
    const auto& totals = (*record)["totals"];
    EXPECT_EQ(totals["active_seconds"], day.totals.active);
    EXPECT_EQ(totals["idle_seconds"], day.totals.idle);
    EXPECT_EQ(totals["locked_seconds"], day.totals.locked);
    EXPECT_EQ(totals["call_seconds"], day.totals.call);
    const auto& sessions = (*record)["sessions"];
    ASSERT_EQ(sessions.size(), day.sessions);
    std::int64_t active = 0;
    std::int64_t call = 0;
    for (const auto& s : sessions) {
      active += s["active_seconds"].get<std::int64_t>();
      call += s["call_seconds"].get<std::int64_t>();
      EXPECT_EQ(s["queued"], day.queued_session);
    }
    EXPECT_EQ(active, day.totals.active);
    EXPECT_EQ(call, day.totals.call);
    std::int64_t by_app = 0;
    for (const auto& app : (*record)["applications"])
      by_app += app["seconds"].get<std::int64_t>();
    EXPECT_EQ(by_app, day.totals.active);
    EXPECT_EQ((*record)["input_by_hour"].size(), 24U);
  }
}

TEST_F(DayRecordTable, ApplicationsTitlesAndInputByLocalHour) {
  one_session(*this);
  const auto record = get_day_record(sources(), "2026-12-15", "token").value();
  const auto& apps = record["applications"];
  ASSERT_EQ(apps.size(), 2U);
  EXPECT_EQ(apps[0]["app_name"], "firefox");
  EXPECT_EQ(apps[0]["seconds"], 5400);
  EXPECT_EQ(apps[0]["titles"][0],
            (nlohmann::ordered_json{{"title", "Doc A"}, {"private", false}, {"seconds", 3600}}));
  EXPECT_EQ(apps[0]["titles"][1]["title"], "Doc B");
  EXPECT_EQ(apps[1]["app_name"], "KeePassXC");
  EXPECT_EQ(apps[1]["titles"][0],
            (nlohmann::ordered_json{{"title", nullptr}, {"private", true}, {"seconds", 600}}));

  // 07:10 and 07:20 UTC are 08:10 and 08:20 local; 09:30 UTC is 10:30.
  const auto& hours = record["input_by_hour"];
  EXPECT_EQ(hours[8], (json{{"hour", 8}, {"keystrokes", 15}, {"mouse", 21}}));
  EXPECT_EQ(hours[10], (json{{"hour", 10}, {"keystrokes", 3}, {"mouse", 4}}));
  std::int64_t keys = 0;
  for (const auto& h : hours)
    keys += h["keystrokes"].get<std::int64_t>();
  EXPECT_EQ(keys, 18);
}

// America/Montreal in 2026: UTC-5, and UTC-4 from 8 March 02:00 (the clock goes forward to 03:00)
// until 1 November 02:00 (the clock goes back to 01:00).
class MontrealClock final : public Clock {
 public:
  UtcTime now_utc() const override { return UtcTime{sys_days{2026y / December / 16}}; }
  std::chrono::local_seconds local_time(UtcTime t) const override {
    const bool summer = t >= UtcTime{sys_days{2026y / March / 8} + 7h} &&
                        t < UtcTime{sys_days{2026y / November / 1} + 6h};
    const auto reading = std::chrono::floor<seconds>(t) - (summer ? 4h : 5h);
    return std::chrono::local_seconds{reading.time_since_epoch()};
  }
  std::chrono::nanoseconds monotonic() const override { return {}; }
  std::chrono::nanoseconds awake() const override { return {}; }
};

struct ClockChangeDay {
  std::string name;
  std::string date;
  std::string session_start;                            // UTC, the local midnight
  std::vector<std::pair<std::string, int>> heartbeats;  // UTC time, the local hour it belongs to
};

TEST_F(DayRecordTable, InputCountsInTheHourTheLocalClockShowedOnTheDaysItChanges) {
  const std::vector<ClockChangeDay> days = {
      {"25 hours: back from 02:00 EDT to 01:00 EST",
       "2026-11-01",
       "2026-11-01T04:00:00",
       {{"2026-11-01T04:00:00", 0},     // 00:00 EDT
        {"2026-11-01T04:59:59", 0},     // 00:59:59 EDT
        {"2026-11-01T05:30:00", 1},     // 01:30 EDT
        {"2026-11-01T05:59:59", 1},     // 01:59:59 EDT
        {"2026-11-01T06:00:00", 1},     // 01:00 EST, the same hour again
        {"2026-11-01T06:30:00", 1},     // 01:30 EST
        {"2026-11-01T07:00:00", 2},     // 02:00 EST
        {"2026-11-01T19:15:00", 14},    // 14:15 EST
        {"2026-11-02T04:59:59", 23}}},  // 23:59:59 EST
      {"23 hours: forward from 02:00 EST to 03:00 EDT",
       "2026-03-08",
       "2026-03-08T05:00:00",
       {{"2026-03-08T05:00:00", 0},     // 00:00 EST
        {"2026-03-08T06:59:59", 1},     // 01:59:59 EST
        {"2026-03-08T07:00:00", 3},     // 03:00 EDT; no 02:00 that day
        {"2026-03-08T18:15:00", 14},    // 14:15 EDT
        {"2026-03-09T03:59:59", 23}}},  // 23:59:59 EDT
  };
  const MontrealClock montreal;
  for (const auto& day : days) {
    SCOPED_TRACE(day.name);
    RecordWorld f;
    f.rest.add("work_sessions", session_row("s1", day.session_start, std::nullopt));
    std::array<std::int64_t, 24> expected{};
    for (std::size_t i = 0; i < day.heartbeats.size(); ++i) {
      const auto& [at, hour] = day.heartbeats[i];
      f.rest.add("activity_heartbeats", heartbeat_row(fmt::format("h{}", i), "s1", at, 1, 0));
      ++expected[static_cast<std::size_t>(hour)];
    }
    // Outside the day on either side.
    f.rest.add("activity_heartbeats", heartbeat_row("before", "s1", "2000-01-01T00:00:00", 1, 0));
    f.rest.add("activity_heartbeats", heartbeat_row("after", "s1", "2030-01-01T00:00:00", 1, 0));
    const RecordSources sources{f.backend, montreal, f.outbox.get(), kUser};
    const auto record = get_day_record(sources, day.date, "token");
    ASSERT_TRUE(record.has_value()) << record.error();
    const auto& hours = (*record)["input_by_hour"];
    ASSERT_EQ(hours.size(), 24U);
    for (std::size_t h = 0; h < 24; ++h) {
      EXPECT_EQ(hours[h]["hour"], h);
      EXPECT_EQ(hours[h]["keystrokes"], expected[h]) << "hour " << h;
    }
  }
}

// Once the backend has removed part of a day's detail, its daily totals hold exactly those rows:
// the day is the totals plus the detail that remains, and the removed part has no title or hour.
TEST_F(DayRecordTable, AnOlderDayIsItsDailyTotalsPlusTheDetailThatRemains) {
  one_session(*this);
  rest.add("daily_activity", {{"user_id", kUser},
                              {"computer_hostname", "POSTE-1"},
                              {"day", "2026-12-15"},
                              {"active_seconds", 3000},
                              {"idle_seconds", 60},
                              {"locked_seconds", 0},
                              {"call_seconds", 120},
                              {"keystrokes", 900},
                              {"mouse_movements", 90}});
  rest.add("daily_activity", {{"user_id", kUser}, {"day", "2026-12-14"}, {"active_seconds", 7}});
  rest.add("daily_applications", {{"user_id", kUser},
                                  {"computer_hostname", "POSTE-1"},
                                  {"day", "2026-12-15"},
                                  {"app_name", "excel.exe"},
                                  {"seconds", 2000}});
  rest.add("daily_applications", {{"user_id", kUser},
                                  {"computer_hostname", "POSTE-1"},
                                  {"day", "2026-12-15"},
                                  {"app_name", "firefox"},
                                  {"seconds", 1000}});
  const auto record = get_day_record(sources(), "2026-12-15", "token").value();
  EXPECT_EQ(record["totals"]["active_seconds"], 6000 + 3000);
  EXPECT_EQ(record["totals"]["idle_seconds"], 1200 + 60);
  EXPECT_EQ(record["totals"]["call_seconds"], 3720 + 120);
  EXPECT_EQ(record["daily_totals"], (json{{"keystrokes", 900}, {"mouse", 90}}));
  const auto& apps = record["applications"];
  ASSERT_EQ(apps.size(), 3U);
  EXPECT_EQ(apps[0]["app_name"], "firefox");  // 5,400 s of detail and 1,000 summed
  EXPECT_EQ(apps[0]["seconds"], 6400);
  EXPECT_EQ(apps[0]["titles"].size(), 2U);  // the titles of the detail only
  EXPECT_EQ(apps[1]["app_name"], "excel.exe");
  EXPECT_EQ(apps[1]["titles"], json::array());

  // A day with no daily totals says so.
  EXPECT_TRUE(get_day_record(sources(), "2026-12-16", "token").value()["daily_totals"].is_null());
}

TEST_F(DayRecordTable, SessionAcrossMidnightKeepsItsRealStartAndEnd) {
  across_midnight(*this);
  const auto record = get_day_record(sources(), "2026-12-15", "token").value();
  const auto& session = record["sessions"][0];
  EXPECT_EQ(session["started_at"], utc("2026-12-14T21:00:00"));
  EXPECT_EQ(session["ended_at"], utc("2026-12-15T01:00:00"));
  EXPECT_EQ(session["active_seconds"], 3600);
}

TEST_F(DayRecordTable, QueuedCloseEndsTheSession) {
  queued_only(*this);
  const auto record = get_day_record(sources(), "2026-12-15", "token").value();
  EXPECT_EQ(record["sessions"][0]["ended_at"], utc("2026-12-15T10:10:00"));
  EXPECT_EQ(record["input_by_hour"][11]["keystrokes"], 7);
}

TEST_F(DayRecordTable, WithoutTokenOnlyTheQueueIsReadAndTheDayIsMarkedOffline) {
  one_session(*this);
  queued_only(*this);
  const auto record = get_day_record(sources(), "2026-12-15", "").value();
  EXPECT_EQ(record["offline"], true);
  EXPECT_EQ(rest.requests(), 0);
  EXPECT_EQ(record["totals"]["active_seconds"], 600);
}

TEST_F(DayRecordTable, ABackendReadFailingHalfwayDropsTheBackendPartWhole) {
  one_session(*this);
  queued_only(*this);
  rest.fail_reads_of("activity_events");  // the sessions are read, their events are not
  const auto record = get_day_record(sources(), "2026-12-15", "token").value();
  EXPECT_EQ(record["offline"], true);
  EXPECT_THAT(record["offline_reason"].get<std::string>(),
              ::testing::StartsWith("Erreur réseau (activity_events) : "));
  EXPECT_EQ(record["totals"]["active_seconds"], 600);
  ASSERT_EQ(record["sessions"].size(), 1U);
  EXPECT_EQ(record["sessions"][0]["id"], "s3");
}

TEST_F(DayRecordTable, BadDatesAreRefusedByName) {
  for (const std::string bad : {"2026-02-30", "2026-1-05", "", "2026-12-15T00:00", "15/12/2026"}) {
    const auto record = get_day_record(sources(), bad, "token");
    ASSERT_FALSE(record.has_value()) << bad;
    EXPECT_EQ(record.error(), "Invalid date: " + bad);
  }
  EXPECT_EQ(rest.requests(), 0);
}

}  // namespace
}  // namespace corvane::testing
