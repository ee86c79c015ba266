#include <gmock/gmock.h>

#include <fmt/format.h>

#include "commands/auth_commands.h"
#include "commands/record_commands.h"
#include "outbox/store.h"
#include "platform/system_clock.h"
#include "stack/stack_fixture.h"
#include "support/recorded_events.h"

namespace corvane::testing {
namespace {

using nlohmann::json;

// Two employees with a morning each on 10 December 2026, written straight into the database.
struct RecordStack : StackFixture {
  void SetUp() override {
    StackFixture::SetUp();
    if (IsSkipped()) return;
    user = create_employee(fresh_email, fresh_password);
    other = create_employee(other_email, fresh_password);
    session = platform::new_uuid_v4();
    seed(user, session, "firefox");
    seed(other, platform::new_uuid_v4(), "secret-app");
    sql(fmt::format(
        "insert into monitoring_consents (user_id, policy_version_id, signature_image_url, "
        "signed_at) select {}, current_version_id, $$data:image/png;base64,iVBORw0KGgo=$$, "
        "$$2026-12-01T09:00:00+00:00$$ from monitoring_policies where document_type = "
        "$$consent_form$$",
        quote(user)));
    // Two older days of each, as the maintenance leaves them once their detail is removed.
    for (const auto& id : {user, other}) {
      sql(fmt::format(
          "insert into daily_activity (user_id, computer_hostname, day, active_seconds, "
          "keystrokes, first_activity_at) values ({0}, $$PC-STACK$$, $$2026-10-01$$, 25200, "
          "9000, $$2026-10-01T12:00:00Z$$), ({0}, $$PC-STACK$$, $$2026-10-02$$, 3600, 10, null); "
          "insert into daily_applications (user_id, computer_hostname, day, app_name, seconds) "
          "values ({0}, $$PC-STACK$$, $$2026-10-01$$, $$excel.exe$$, 25200)",
          quote(id)));
    }
    const auto session_object = login(services, fresh_email, fresh_password);
    ASSERT_TRUE(session_object.has_value()) << session_object.error();
    token = (*session_object)["access_token"];
  }

  // A session of 10:00 to 14:00 UTC: an hour of `app` titled "Budget", half an hour of it with
  // the title withheld, half an hour idle, ten minutes locked, and a heartbeat a minute.
  void seed(const std::string& user_id, const std::string& session_id, const std::string& app) {
    const std::string s = quote(session_id);
    sql(fmt::format(
        "insert into work_sessions (id, user_id, computer_hostname, ip_address, started_at, "
        "ended_at, total_active_seconds, total_idle_seconds, total_locked_seconds) values ({}, "
        "{}, $$PC-STACK$$, $$10.0.0.9$$, $$2026-12-10T10:00:00Z$$, $$2026-12-10T14:00:00Z$$, "
        "5400, 1800, 600)",
        s, quote(user_id)));
    sql(fmt::format(
        "insert into activity_events (id, work_session_id, event_type, app_name, window_title, "
        "started_at, ended_at, duration_seconds) values "
        "(gen_random_uuid(), {0}, $$app_focus$$, {1}, $$Budget, « 2027 »$$, "
        "$$2026-12-10T10:00:00Z$$, $$2026-12-10T11:00:00Z$$, 3600), "
        "(gen_random_uuid(), {0}, $$app_focus$$, {1}, null, $$2026-12-10T11:00:00Z$$, "
        "$$2026-12-10T11:30:00Z$$, 1800), "
        "(gen_random_uuid(), {0}, $$idle$$, null, null, $$2026-12-10T11:30:00Z$$, "
        "$$2026-12-10T12:00:00Z$$, 1800), "
        "(gen_random_uuid(), {0}, $$locked$$, null, null, $$2026-12-10T12:00:00Z$$, "
        "$$2026-12-10T12:10:00Z$$, 600)",
        s, quote(app)));
    sql(
        fmt::format("insert into activity_heartbeats (id, work_session_id, recorded_at, "
                    "mouse_movements_count, keyboard_strokes_count) select gen_random_uuid(), {}, "
                    "$$2026-12-10T10:00:00Z$$::timestamptz + m * interval $$1 minute$$, 2 * m, m "
                    "from generate_series(1, 100) m",
                    s));
  }

  // What the database holds, as the backend's JSON writes it.
  json held(const std::string& table, const std::string& where, const std::string& order) {
    return json::parse(
        sql(fmt::format("set timezone to $$UTC$$; select coalesce(json_agg(t order by {}), "
                        "$$[]$$) from {} t where {}",
                        order, table, where)));
  }

  std::string user, other, session, token;
  std::string other_email = "stack-other-" + platform::new_uuid_v4() + "@corvane.test";
  std::shared_ptr<OutboxStore> outbox = OutboxStore::open(dir / "outbox.db").value();
  RecordSources sources() { return {backend, platform::system_clock(), outbox.get(), user}; }
};

TEST_F(RecordStack, DayRecordIsTheSumOfTheEmployeesRowsAlone) {
  // One delivered event still queued (same id) and one the backend has not had yet.
  const auto delivered =
      held("activity_events",
           fmt::format("work_session_id = {} and window_title is not null", quote(session)),
           "started_at")[0];
  ASSERT_TRUE(outbox->enqueue("activity_events", "INSERT", delivered["id"].get<std::string>(),
                              delivered.dump(), user));
  const json queued_event = {{"id", platform::new_uuid_v4()},
                             {"work_session_id", session},
                             {"event_type", "app_focus"},
                             {"app_name", "firefox"},
                             {"window_title", "Budget, « 2027 »"},
                             {"started_at", "2026-12-10T12:10:00+00:00"},
                             {"ended_at", "2026-12-10T12:15:00+00:00"},
                             {"duration_seconds", 300}};
  ASSERT_TRUE(outbox->enqueue("activity_events", "INSERT", queued_event["id"].get<std::string>(),
                              queued_event.dump(), user));

  const auto record = get_day_record(sources(), "2026-12-10", token);
  ASSERT_TRUE(record.has_value()) << record.error();
  EXPECT_EQ((*record)["offline"], false) << (*record)["offline_reason"];
  // The record keeps its members in order; the comparison is of the values alone.
  EXPECT_EQ(json((*record)["totals"]), (json{{"active_seconds", 5700},
                                             {"idle_seconds", 1800},
                                             {"locked_seconds", 600},
                                             {"call_seconds", 0}}));
  ASSERT_EQ((*record)["sessions"].size(), 1U);
  EXPECT_EQ((*record)["sessions"][0]["id"], session);
  ASSERT_EQ((*record)["applications"].size(), 1U) << "another employee's application appeared";
  EXPECT_EQ((*record)["applications"][0]["app_name"], "firefox");
  std::int64_t keys = 0;
  std::int64_t mouse = 0;
  for (const auto& hour : (*record)["input_by_hour"]) {
    keys += hour["keystrokes"].get<std::int64_t>();
    mouse += hour["mouse"].get<std::int64_t>();
  }
  EXPECT_EQ(keys, 5050);
  EXPECT_EQ(mouse, 10100);
}

TEST_F(RecordStack, ExportHoldsWhatTheBackendHoldsRowForRowAndTheCsvFilesReadBack) {
  RecordedEvents events;
  ExportDestinations destinations;
  const auto json_path = dir / "mon-releve.json";
  const auto zip_path = dir / "mon-releve.zip";
  destinations.allow(json_path);
  const auto written =
      export_my_data(sources(), events, destinations, token, "json", json_path.string());
  ASSERT_TRUE(written.has_value()) << written.error();
  destinations.allow(zip_path);
  const auto zipped =
      export_my_data(sources(), events, destinations, token, "zip", zip_path.string());
  ASSERT_TRUE(zipped.has_value()) << zipped.error();

  const auto doc = json::parse(read_file(json_path));
  EXPECT_EQ(doc["user"]["id"], user);
  const std::string own =
      "work_session_id in (select id from work_sessions where user_id = " + quote(user) + ")";
  EXPECT_EQ(doc["work_sessions"],
            held("work_sessions", "user_id = " + quote(user), "started_at, id"));
  EXPECT_EQ(doc["activity_events"], held("activity_events", own, "started_at, id"));
  EXPECT_EQ(doc["activity_heartbeats"], held("activity_heartbeats", own, "recorded_at, id"));
  EXPECT_EQ(doc["activity_heartbeats"].size(), 100U);
  // The daily totals of days whose detail the backend has removed: the employee's own alone.
  EXPECT_EQ(doc["daily_activity"],
            held("daily_activity", "user_id = " + quote(user), "day, computer_hostname"));
  EXPECT_EQ(doc["daily_activity"].size(), 2U);
  EXPECT_EQ(doc["daily_applications"], held("daily_applications", "user_id = " + quote(user),
                                            "day, computer_hostname, app_name"));
  EXPECT_EQ(doc["daily_applications"].size(), 1U);
  const auto consents = held("monitoring_consents", "user_id = " + quote(user), "signed_at, id");
  ASSERT_EQ(doc["consents"].size(), consents.size());
  ASSERT_EQ(consents.size(), 1U);
  json consent = doc["consents"][0];
  const json version = consent["policy_version"];
  consent.erase("policy_version");
  EXPECT_EQ(consent, consents[0]);
  EXPECT_EQ(version,
            held("monitoring_policy_versions",
                 "id = " + quote(consents[0]["policy_version_id"].get<std::string>()), "id")[0]);

#ifndef _WIN32  // Python on the host reads the files back; the Linux run checks the same writer
  const auto check = host_command_output("python3 " + std::string(CORVANE_REPO_DIR) +
                                         "/tests/stack/export_csv_check.py " + json_path.string() +
                                         " " + zip_path.string());
  EXPECT_EQ(check, fmt::format("ok {}\n", (*written)["rows"].get<std::size_t>()));
#endif
}

TEST_F(RecordStack, SignedPolicyIsThePolicyInForceWithTheEmployeesSignature) {
  const auto policy = get_signed_policy(sources(), token);
  ASSERT_TRUE(policy.has_value()) << policy.error();
  ASSERT_TRUE(policy->is_object());
  EXPECT_EQ((*policy)["signed_at"], "2026-12-01T09:00:00+00:00");
  EXPECT_FALSE((*policy)["content"].get<std::string>().empty());
  EXPECT_FALSE((*policy)["title"].get<std::string>().empty());
  EXPECT_EQ(get_signed_policy(sources(), "").value(), nullptr);

  // The other employee has signed nothing.
  const auto other_session = login(services, other_email, fresh_password);
  ASSERT_TRUE(other_session.has_value()) << other_session.error();
  EXPECT_EQ(
      get_signed_policy(sources(), (*other_session)["access_token"].get<std::string>()).value(),
      nullptr);
}

}  // namespace
}  // namespace corvane::testing
