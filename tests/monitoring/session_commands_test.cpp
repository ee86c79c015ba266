#include "commands/session_commands.h"

#include <gmock/gmock.h>

#include <map>
#include <mutex>

#include "app/background_tasks.h"
#include "monitoring_fixture.h"
#include "sessions/session_control.h"
#include "support/sqlite_query.h"

namespace corvane::testing {
namespace {

using ::testing::HasSubstr;

platform::HttpResponse answer(long status, std::string body) {
  return {status, std::move(body), "application/json"};
}

// The backend as a table of URL fragments and answers; every request is kept by the sim transport.
struct SessionCommandsTest : MonitoringFixture {
  void SetUp() override {
    sim.sim.http->set_handler([this](const platform::HttpRequest& r)
                                  -> std::expected<platform::HttpResponse, std::string> {
      std::lock_guard lock(mutex);
      for (const auto& [fragment, response] : routes) {
        if (r.url.find(fragment) != std::string::npos) return response;
      }
      return answer(200, "[]");
    });
  }
  void TearDown() override { (void)stop_monitoring(app); }

  void route(std::string fragment, std::expected<platform::HttpResponse, std::string> response) {
    std::lock_guard lock(mutex);
    routes.insert_or_assign(std::move(fragment), std::move(response));
  }
  std::vector<platform::HttpRequest> requests() const { return sim.sim.http->requests(); }

  std::mutex mutex;
  std::map<std::string, std::expected<platform::HttpResponse, std::string>> routes;
};

constexpr const char* kOpenLookup = "ended_at=is.null&started_at=gt.";
constexpr const char* kOrphanLookup = "ended_at=is.null&select=id,started_at";

TEST_F(SessionCommandsTest, AnOpenSessionIsAttachedAndHeldWithoutAnotherLookup) {
  route(kOpenLookup, answer(200, R"([{"id":"open-1","started_at":"2025-03-03T21:00:00+00:00"}])"));
  const auto result = get_active_session(app, "ui-token", "u1");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->dump(), R"({"session_id":"open-1","started_at":"2025-03-03T21:00:00+00:00",)"
                            R"("computer_hostname":"unknown"})");
  ASSERT_EQ(requests().size(), 2u);
  EXPECT_EQ(requests()[0].url,
            "http://127.0.0.1:9/rest/v1/work_sessions?user_id=eq.u1&computer_hostname=eq.sim-host"
            "&ended_at=is.null&started_at=gt.2025-03-03T20:00:00Z"
            "&select=id,started_at,computer_hostname&order=started_at.desc&limit=1");
  // Then what the backend already holds for it.
  EXPECT_THAT(requests()[1].url, ::testing::EndsWith("/rest/v1/rpc/compute_session_aggregates"));
  EXPECT_TRUE(app.tracking.load());
  EXPECT_EQ(ctx.session_id.get(), "open-1");
  EXPECT_EQ(ctx.hostname.get(), "sim-host");
  EXPECT_EQ(app.session_state->snapshot().access_token, "ui-token");

  const auto again = start_monitoring(app, "ui-token", "u1");
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["session_id"], "open-1");
  EXPECT_EQ(requests().size(), 2u);
}

// Taken up after a crash: the totals go on from what the backend holds plus what is still queued
// here, so that the final close does not shrink the session.
TEST_F(SessionCommandsTest, AnAttachedSessionsTotalsStartFromWhatIsAlreadyRecorded) {
  route(kOpenLookup, answer(200, R"([{"id":"open-1","started_at":"2025-03-03T21:00:00+00:00"}])"));
  route("rpc/compute_session_aggregates",
        answer(200, R"([{"active_seconds":100,"idle_seconds":20,"locked_seconds":5}])"));
  ASSERT_TRUE(app.outbox->enqueue(
      "activity_events", "INSERT", "e1",
      R"({"id":"e1","work_session_id":"open-1","event_type":"idle","duration_seconds":30})", "u1"));
  ASSERT_TRUE(get_active_session(app, "t", "u1"));
  EXPECT_EQ(ctx.totals().active, 100u);
  EXPECT_EQ(ctx.totals().idle, 50u);
  EXPECT_EQ(ctx.totals().locked, 5u);
}

// The backend may still show a session open whose close this workstation queued (quit, then start
// again before the syncer ran): it is closed, and neither attached nor closed again as an orphan.
TEST_F(SessionCommandsTest, ASessionWhoseCloseIsQueuedIsNeverTakenUpAgain) {
  const auto open = answer(200, R"([{"id":"open-1","started_at":"2025-03-03T21:00:00+00:00"}])");
  route(kOpenLookup, open);
  route(kOrphanLookup, open);
  ASSERT_TRUE(app.outbox->merge_update("work_sessions", "open-1",
                                       R"({"ended_at":"2025-03-03T22:00:00Z"})", "u1"));
  const auto found = get_active_session(app, "t", "u1");
  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(found->is_null());
  EXPECT_FALSE(app.tracking.load());

  const auto started = start_monitoring(app, "t", "u1");
  ASSERT_TRUE(started) << started.error();
  EXPECT_NE((*started)["session_id"], "open-1");
  for (const auto& r : requests()) {
    EXPECT_NE(r.method, platform::HttpMethod::Patch) << r.url;
  }
}

// A start without network: the employee resumed on the stored refresh token, nothing reaches the
// backend, and the session is created here under their id and owner all the same.
TEST_F(SessionCommandsTest, WithoutTheBackendTheSessionIsCreatedLocallyForTheRestoredEmployee) {
  ASSERT_TRUE(app.credentials->save_last_email("ana@corvane.test"));
  app.token_manager->restore_refresh_token("rt-1", "u1", "ana@corvane.test");
  sim.sim.http->set_handler(
      [](const platform::HttpRequest&) -> std::expected<platform::HttpResponse, std::string> {
        return std::unexpected(std::string("Couldn't connect to server"));
      });
  const auto found = get_active_session(app, "", "u1");
  ASSERT_FALSE(found);
  EXPECT_THAT(found.error(), HasSubstr("Erreur réseau (find session) : "));
  const auto started = start_monitoring(app, "", "u1");
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(app.tracking.load());
  const auto id = (*started)["session_id"].get<std::string>();
  EXPECT_EQ(first_value(sim.dir / "outbox.db",
                        "SELECT owner_user_id || ',' || json_extract(payload, '$.user_id') FROM "
                        "outbox WHERE table_name = 'work_sessions' AND target_id = '" +
                            id + "'"),
            "u1,u1");
  // Each lookup first tried to get through with the restored refresh token.
  EXPECT_TRUE(app.token_manager->refresh_token_only());
  EXPECT_THAT(requests().front().url,
              ::testing::EndsWith("/auth/v1/token?grant_type=refresh_token"));
}

// Recording belongs to one employee: a session still held for A (A signed out without its stop)
// is closed under A before B is answered, and B never gets it.
TEST_F(SessionCommandsTest, AnotherEmployeesHeldSessionIsClosedAndNeverAnswered) {
  const auto a = start_monitoring(app, "ta", "user-a");
  ASSERT_TRUE(a);
  const auto a_id = (*a)["session_id"].get<std::string>();
  const auto b = start_monitoring(app, "tb", "user-b");
  ASSERT_TRUE(b) << b.error();
  EXPECT_NE((*b)["session_id"], a_id);
  EXPECT_EQ(ctx.user_id.get(), "user-b");
  EXPECT_EQ(first_value(sim.dir / "outbox.db",
                        "SELECT owner_user_id || ',' || json_type(payload, '$.ended_at') FROM "
                        "outbox WHERE target_id = '" +
                            a_id + "'"),
            "user-a,text");
}

TEST_F(SessionCommandsTest, SigningOutEndsTheRecordingTheInterfaceDidNotStop) {
  const auto started = start_monitoring(app, "t", "u1");
  ASSERT_TRUE(started);
  const auto id = (*started)["session_id"].get<std::string>();
  ASSERT_TRUE(end_recording_and_logout(app, "t"));
  EXPECT_FALSE(app.tracking.load());
  EXPECT_FALSE(app.session_state->snapshot().session_id);
  EXPECT_TRUE(*app.outbox->has_queued_close(id));
}

// Signing out: the day's close and last records reach the backend under the employee's token
// before it goes, whether the interface stopped the recording first or not. Without network they
// stay queued under the employee, counted in the answer, and go at their next sign-in.
TEST_F(SessionCommandsTest, SignOutDeliversTheEmployeesRowsBeforeTheTokensGo) {
  const bool online_cases[] = {true, false};
  for (const bool online : online_cases) {
    for (const bool stopped_first : {true, false}) {
      SCOPED_TRACE(std::string(online ? "online" : "offline") +
                   (stopped_first ? ", stop_monitoring then logout" : ", logout alone"));
      sim.sim.http->set_handler([online](const platform::HttpRequest& r)
                                    -> std::expected<platform::HttpResponse, std::string> {
        const bool write =
            r.method != platform::HttpMethod::Get && r.url.find("/rest/v1/") != std::string::npos;
        if (write && !online) return std::unexpected(std::string("Couldn't connect to server"));
        return answer(write ? 201 : 200, "[]");
      });
      const auto before = requests().size();
      app.token_manager->set_tokens("tok-u1", "rt-u1", 3600, "u1", "u1@corvane.test");
      const auto started = start_monitoring(app, "tok-u1", "u1");
      ASSERT_TRUE(started) << started.error();
      const auto id = (*started)["session_id"].get<std::string>();
      for (const char* table : {"activity_events", "activity_heartbeats"}) {
        ASSERT_TRUE(app.outbox->enqueue(table, "INSERT", std::string(table) + "-" + id,
                                        R"({"work_session_id":")" + id + R"("})", "u1"));
      }
      if (stopped_first) {
        ASSERT_TRUE(stop_monitoring(app));
      }
      const auto out = end_recording_and_logout(app, "tok-u1");
      ASSERT_TRUE(out) << out.error();
      EXPECT_FALSE(app.token_manager->user_id());

      const auto sent = requests();
      ASSERT_GT(sent.size(), before);
      EXPECT_THAT(sent.back().url, ::testing::EndsWith("/auth/v1/logout"));
      const auto left = first_value(sim.dir / "outbox.db",
                                    "SELECT count(*) || '/' || ifnull(sum(sync_attempts), 0) || "
                                    "'/' || ifnull(group_concat(DISTINCT owner_user_id), '') FROM "
                                    "outbox");
      if (online) {
        EXPECT_EQ(out->dump(), R"({"records_waiting":0})");
        EXPECT_EQ(left, "0/0/");
        int closes = 0;
        for (std::size_t i = before; i + 1 < sent.size(); ++i) {
          if (sent[i].method == platform::HttpMethod::Get) continue;
          EXPECT_THAT(sent[i].headers, ::testing::Contains(std::pair<std::string, std::string>(
                                           "Authorization", "Bearer tok-u1")));
          if (sent[i].url.find("/rest/v1/work_sessions") != std::string::npos && sent[i].body &&
              sent[i].body->find("\"ended_at\"") != std::string::npos) {
            ++closes;
          }
        }
        EXPECT_EQ(closes, 1);
        continue;
      }
      // The session (its close folded into its insert), the two rows queued here, and whatever
      // the loops recorded meanwhile.
      const auto waiting = (*out)["records_waiting"].get<std::int64_t>();
      EXPECT_GE(waiting, 3);
      EXPECT_EQ(left, std::to_string(waiting) + "/0/u1");
      // The employee signs in again on this workstation: everything goes.
      sim.sim.http->set_handler([](const platform::HttpRequest&) {
        return std::expected<platform::HttpResponse, std::string>(answer(201, "[]"));
      });
      app.token_manager->set_tokens("tok-u1b", "rt-u1b", 3600, "u1", "u1@corvane.test");
      EXPECT_EQ(deliver_now(app), 0);
      EXPECT_EQ(first_value(sim.dir / "outbox.db", "SELECT count(*) FROM outbox"), "0");
      app.token_manager->clear();
    }
  }
}

TEST_F(SessionCommandsTest, LookupFailuresAreTheInterfacesTexts) {
  struct Case {
    std::expected<platform::HttpResponse, std::string> response;
    std::string error;
  };
  const std::string long_body(300, 'x');
  const Case cases[] = {
      {std::unexpected(std::string("Couldn't connect to server")),
       "Erreur réseau (find session) : Couldn't connect to server"},
      {answer(401, R"({"code":"PGRST301","message":"JWT expired"})"), "JWT expired"},
      {platform::HttpResponse{200, std::unexpected(std::string("Connection reset")), ""},
       "Erreur lecture : Connection reset"},
      {answer(200, long_body), "body: " + std::string(200, 'x') + "\u2026"},
      {answer(200, R"({"message":"nope"})"),
       "Erreur parsing sessions : expected a JSON array, got object \u2014 body: "
       R"({"message":"nope"})"},
  };
  for (const auto& c : cases) {
    route(kOpenLookup, c.response);
    const auto result = get_active_session(app, "t", "u1");
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error(), HasSubstr(c.error));
  }
  EXPECT_FALSE(app.tracking.load());

  route(kOpenLookup, answer(200, "[]"));
  const auto none = get_active_session(app, "t", "u1");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->is_null());
  EXPECT_FALSE(app.tracking.load());
}

TEST_F(SessionCommandsTest, StartClosesOrphansWithTheirLastEventAndServerTotalsThenCreates) {
  route(kOpenLookup, std::unexpected(std::string("timeout")));  // ignored by start
  route(kOrphanLookup, answer(200, R"([{"id":"o1","started_at":"2025-03-03T07:00:00+00:00"},
                                       {"id":42},
                                       {"id":"o2","started_at":"2025-03-03T09:30:00.5+02:00"}])"));
  route("activity_events?work_session_id=eq.o1",
        answer(200, R"([{"ended_at":"2025-03-03T11:00:00+00:00"}])"));
  route("rpc/compute_session_aggregates",
        answer(200, R"([{"active_seconds":3000,"idle_seconds":600,"locked_seconds":"x"}])"));
  route("activity_heartbeats?work_session_id=eq.o2", std::unexpected(std::string("down")));

  const auto result = start_monitoring(app, "ui-token", "u1");
  ASSERT_TRUE(result) << result.error();
  const auto created = (*result)["session_id"].get<std::string>();

  std::vector<platform::HttpRequest> patches;
  for (const auto& r : requests()) {
    if (r.method == platform::HttpMethod::Patch) patches.push_back(r);
  }
  ASSERT_EQ(patches.size(), 2u);
  EXPECT_THAT(patches[0].url, ::testing::EndsWith("/rest/v1/work_sessions?id=eq.o1"));
  EXPECT_EQ(patches[0].body,
            R"({"ended_at":"2025-03-03T11:00:00+00:00","total_active_seconds":3000,)"
            R"("total_idle_seconds":600,"total_locked_seconds":0})");
  // No event and no heartbeat: its start plus a minute, in its own offset.
  EXPECT_THAT(*patches[1].body, HasSubstr(R"("ended_at":"2025-03-03T09:31:00.500+02:00")"));
  EXPECT_TRUE(logged(
      "INFO watchdog: Found 3 orphan session(s), closing with last-event timestamps + aggregates"));
  EXPECT_TRUE(
      logged("INFO watchdog: Closing orphan session o1 ended_at=2025-03-03T11:00:00+00:00 "
             "active=3000s idle=600s locked=0s"));
  EXPECT_TRUE(logged("INFO session: Created new session " + created));

  const auto rows = queued("work_sessions");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["id"], created);
  EXPECT_EQ(rows[0]["computer_hostname"], "sim-host");
  EXPECT_EQ(rows[0]["ip_address"], "0.0.0.0");
  EXPECT_EQ(rows[0]["started_at"], (*result)["started_at"]);
  EXPECT_EQ(ctx.session_id.get(), created);
}

TEST_F(SessionCommandsTest, OrphanLookupFailureIsLoggedAndTheSessionStillCreated) {
  route(kOrphanLookup, answer(200, "not json"));
  ASSERT_TRUE(start_monitoring(app, "t", "u1"));
  const auto lines = log_lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("ERROR watchdog: Failed to parse orphan sessions: ");
  }));
  EXPECT_EQ(queued("work_sessions").size(), 1u);
}

TEST_F(SessionCommandsTest, StopClosesTheSessionBeingRecordedAtItsLastActivity) {
  const auto started = start_monitoring(app, "t", "u1");
  ASSERT_TRUE(started);
  const auto first = (*started)["session_id"].get<std::string>();
  // The lifecycle loop rolled over: the interface's session is closed and another is recorded.
  ctx.session_id.set("rolled-2");
  ctx.idle_seconds = 12;
  const auto last_activity = ctx.last_activity_at.get();
  advance(10min);

  const auto stopped = stop_monitoring(app);
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(stopped->is_null());
  EXPECT_FALSE(app.tracking.load());
  EXPECT_FALSE(app.window_tracker->running.load());  // the run's loops have ended
  EXPECT_FALSE(ctx.monitors_started.load());
  EXPECT_FALSE(ctx.session_id.get());
  EXPECT_FALSE(app.session_state->snapshot().session_id);
  EXPECT_EQ(app.session_state->snapshot().hostname, "sim-host");

  const auto rows = queued("work_sessions");
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows) {
    if (row["_target"] == first) {
      EXPECT_FALSE(row.contains("ended_at"));  // not re-closed by stop
    } else {
      EXPECT_EQ(row["_operation"], "UPDATE");
      EXPECT_EQ(row["_target"], "rolled-2");
      EXPECT_EQ(row["ended_at"], format_rfc3339_utc(last_activity));
      EXPECT_EQ(row["total_idle_seconds"], 12);
    }
  }
  // With nothing recorded stop still answers null.
  EXPECT_TRUE(stop_monitoring(app)->is_null());
}

TEST_F(SessionCommandsTest, AStopAndAStartWithinOneTickLeaveOneRunOfLoops) {
  ASSERT_TRUE(start_monitoring(app, "t", "u1"));
  const auto first_run = ctx.run.get();
  ASSERT_TRUE(stop_monitoring(app));
  ASSERT_TRUE(start_monitoring(app, "t", "u1"));
  const auto second_run = ctx.run.get();
  ASSERT_TRUE(first_run && second_run);
  EXPECT_NE(first_run, second_run);
  EXPECT_TRUE(first_run->stop_signal().requested());
  EXPECT_TRUE(app.window_tracker->running.load());  // the new run got its own tracker
}

TEST_F(SessionCommandsTest, ExitQueuesTheCloseOfTheSessionBeingRecorded) {
  const auto started = start_monitoring(app, "t", "u1");
  ASSERT_TRUE(started);
  const auto id = (*started)["session_id"].get<std::string>();
  app.tracking = false;
  stop_monitors(app);
  close_on_exit(app);
  EXPECT_TRUE(logged("INFO exit: Session " + id + " enqueued for close on exit"));
  const auto rows = queued("work_sessions");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["_operation"], "INSERT");
  EXPECT_TRUE(rows[0].contains("ended_at"));

  sim.captured.reset();
  ctx.session_id.set(std::nullopt);
  close_on_exit(app);
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(SessionCommandsTest, SendHeartbeatDoesNothing) {
  CommandTable table;
  register_session_commands(table, app);
  std::optional<CommandResult> reply;
  table.dispatch("send_heartbeat", {{"accessToken", "t"}, {"userId", "u1"}},
                 [&](CommandResult r) { reply = std::move(r); });
  table.wait_idle();
  ASSERT_TRUE(reply && *reply);
  EXPECT_TRUE((*reply)->is_null());
  EXPECT_TRUE(queued("activity_heartbeats").empty());
  EXPECT_TRUE(requests().empty());
}

}  // namespace
}  // namespace corvane::testing
