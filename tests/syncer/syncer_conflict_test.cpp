#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "syncer_fixture.h"

namespace corvane::testing {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

constexpr std::string_view kLookup = "/rest/v1/work_sessions?user_id=eq.user-1&computer_hostname=";

std::string session_payload(const std::string& id) {
  return R"({"computer_hostname":"ws 1&x","id":")" + id +
         R"(","started_at":"2025-03-04T08:00:00+00:00","user_id":"user-1"})";
}

struct ConflictFixture : SyncerFixture {
  void SetUp() override {
    SyncerFixture::SetUp();
    sign_in();
    sim.app.monitoring->session_id.set("local-1");
  }
};

TEST_F(ConflictFixture, SessionConflictAdoptsTheOpenSessionAndRewritesTheQueuedRows) {
  enqueue("work_sessions", "local-1", session_payload("local-1"));
  const auto event =
      enqueue("activity_events", "ev-1", R"({"id":"ev-1","work_session_id":"local-1"})");
  const auto beat =
      enqueue("activity_heartbeats", "hb-1", R"({"id":"hb-1","work_session_id":"local-1"})");
  const auto close = enqueue("work_sessions", "local-1", R"({"ended_at":"x"})", "UPDATE");
  enqueue("activity_heartbeats", "hb-2", R"({"id":"hb-2","work_session_id":"other"})");
  answer_with([](const platform::HttpRequest& r, const std::string& target) {
    if (target.starts_with(kLookup)) {
      return answer(200, R"([{"id":"srv-1","started_at":"2025-03-04T07:00:00+00:00",)"
                         R"("computer_hostname":"ws 1&x"}])");
    }
    if (r.body && r.body->find(R"("id":"local-1")") != std::string::npos) {
      return answer(409, R"({"code":"23505"})");
    }
    return answer(201);
  });
  auto syncer = make_syncer();
  syncer.tick();

  const auto sent = targets();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1],
            "/rest/v1/work_sessions?user_id=eq.user-1&computer_hostname=eq.ws%201%26x"
            "&ended_at=is.null&select=id,started_at,computer_hostname"
            "&order=started_at.desc&limit=1");
  EXPECT_EQ(bearer(requests()[1]), "Bearer tok-1");
  // Rows collected before the adoption still named the local session: they wait for the next
  // pass. Only the unrelated heartbeat went.
  EXPECT_THAT(*requests()[2].body, HasSubstr("hb-2"));

  EXPECT_EQ(sim.app.monitoring->session_id.get(), "srv-1");
  const auto snapshot = sim.app.session_state->snapshot();
  EXPECT_EQ(snapshot.session_id, "srv-1");
  EXPECT_EQ(snapshot.started_at, "2025-03-04T07:00:00+00:00");
  EXPECT_EQ(query("SELECT COUNT(*) FROM outbox WHERE target_id = 'local-1' "
                  "OR payload LIKE '%local-1%'"),
            "0");
  EXPECT_EQ(query("SELECT target_id FROM outbox WHERE id = '" + close + "'"), "srv-1");
  EXPECT_THAT(log_lines(), ::testing::ElementsAre(
                               "INFO syncer: 409 work_sessions INSERT \u2014 recovering local-1",
                               "INFO syncer: 409 recovery: adopted srv-1, rewrote 2 records"));

  sim.clock.advance(30s);
  syncer.tick();
  EXPECT_EQ(queued(), 0);
  const auto all = requests();
  EXPECT_EQ(all[3].url.substr(all[3].url.find("/rest/")),
            "/rest/v1/work_sessions?id=eq.srv-1&select=id");
  EXPECT_EQ(*all[4].body, R"({"id":"ev-1","work_session_id":"srv-1"})");
  EXPECT_EQ(*all[5].body, R"({"id":"hb-1","work_session_id":"srv-1"})");
  EXPECT_EQ(row_state(event), "<none>");
  EXPECT_EQ(row_state(beat), "<none>");

  // The focus record open at the adoption still names the local session when it is closed later.
  enqueue("activity_events", "ev-2", R"({"id":"ev-2","work_session_id":"local-1"})");
  sim.clock.advance(30s);
  syncer.tick();
  EXPECT_EQ(queued(), 0);
  EXPECT_EQ(*requests().back().body, R"({"id":"ev-2","work_session_id":"srv-1"})");
  EXPECT_THAT(log_lines(), Contains("INFO syncer: Rows queued for local-1 after its adoption now "
                                    "name srv-1: 1"));
}

TEST_F(ConflictFixture, RecoveryOutcomes) {
  struct Case {
    std::string name;
    std::string payload;
    SimResult lookup;
    std::string row_after;  // state of the session insert afterwards
    std::string log_line;   // the line after "recovering"
    bool next_row_sent;
  };
  const std::string conflict = R"(HTTP 409: {"code":"23505"})";
  const std::vector<Case> cases = {
      // The insert is kept for a later pass, with the conflict's attempt spent.
      {"no open session", session_payload("local-1"), answer(200, "[]"), "failed/1/" + conflict,
       "WARN syncer: 409 recovery: no active session found on server", true},
      {"first element lacks started_at", session_payload("local-1"),
       answer(200, R"([{"id":"srv"}])"), "failed/1/" + conflict,
       "WARN syncer: 409 recovery: no active session found on server", true},
      {"lookup refused", session_payload("local-1"), answer(400, "oops"), "failed/1/" + conflict,
       "ERROR syncer: 409 recovery failed: Recovery query HTTP 400", true},
      {"lookup 500", session_payload("local-1"), answer(500, "oops"), "pending/0/",
       "ERROR syncer: 409 recovery failed: Recovery query HTTP 500", false},
      {"lookup not JSON", session_payload("local-1"), answer(200, "<html>"), "failed/1/" + conflict,
       "ERROR syncer: 409 recovery failed: Recovery parse error: ", true},
      {"lookup unreachable", session_payload("local-1"),
       std::unexpected(std::string("Connection refused")), "pending/0/",
       "ERROR syncer: 409 recovery failed: Recovery query error: Connection refused", false},
      {"lookup 503", session_payload("local-1"), answer(503, ""), "pending/0/",
       "ERROR syncer: 409 recovery failed: Recovery query HTTP 503", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim.captured.reset();
    const auto before = requests().size();
    const auto row = enqueue("work_sessions", "local-1", c.payload);
    const auto next = enqueue("activity_heartbeats", "hb", R"({"id":"hb"})");
    answer_with([&](const platform::HttpRequest&, const std::string& target) {
      if (target.starts_with(kLookup)) return c.lookup;
      if (target == "/rest/v1/work_sessions") return answer(409, R"({"code":"23505"})");
      return answer(201);
    });
    auto syncer = make_syncer();
    syncer.tick();
    EXPECT_EQ(row_state(row), c.row_after);
    ASSERT_GE(log_lines().size(), 2u);
    EXPECT_EQ(log_lines()[0], "INFO syncer: 409 work_sessions INSERT \u2014 recovering local-1");
    EXPECT_THAT(log_lines()[1], HasSubstr(c.log_line));
    EXPECT_EQ(row_state(next) == "<none>", c.next_row_sent);
    EXPECT_EQ(requests().size() - before, c.next_row_sent ? 3u : 2u);
    EXPECT_EQ(sim.app.monitoring->session_id.get(), "local-1");
    query("DELETE FROM outbox");
  }
}

TEST_F(ConflictFixture, UnreadablePayloadAbandonsTheInsertWithoutALookup) {
  const auto row = enqueue("work_sessions", "local-1", "not json");
  answer_with([](const platform::HttpRequest&, const std::string&) { return answer(409, "dup"); });
  auto syncer = make_syncer();
  syncer.tick();
  EXPECT_EQ(targets(), std::vector<std::string>{"/rest/v1/work_sessions"});
  EXPECT_EQ(row_state(row), "<none>");
}

TEST_F(ConflictFixture, ConflictOnTheRetryAfterARefreshUsesTheRetryWording) {
  enqueue("work_sessions", "local-1", session_payload("local-1"));
  bool first = true;
  answer_with([&](const platform::HttpRequest&, const std::string& target) {
    if (target.starts_with(kLookup)) {
      return answer(200, R"([{"id":"srv-1","started_at":"2025-03-04T07:00:00+00:00"}])");
    }
    if (target == kRefreshPath) return answer(200, grant("tok-2", "rt-2"));
    if (first) {
      first = false;
      return answer(401, "expired");
    }
    return answer(409, "dup");
  });
  auto syncer = make_syncer();
  syncer.tick();
  EXPECT_THAT(log_lines(),
              Contains("INFO syncer: 409 work_sessions INSERT (retry) \u2014 recovering local-1"));
  EXPECT_THAT(log_lines(), Contains("INFO syncer: 409 recovery: adopted srv-1, rewrote 0 records"));
  EXPECT_EQ(sim.app.monitoring->session_id.get(), "srv-1");
  EXPECT_EQ(queued(), 0);
}

TEST_F(ConflictFixture, InsertChangedWhileInConflictWaitsForItsNextConflict) {
  const auto row = enqueue("work_sessions", "local-1", session_payload("local-1"));
  bool merged = false;
  answer_with([&](const platform::HttpRequest&, const std::string& target) {
    if (target.starts_with(kLookup)) {
      return answer(200, R"([{"id":"srv-1","started_at":"2025-03-04T07:00:00+00:00"}])");
    }
    if (!merged) {
      merged = true;
      EXPECT_TRUE(sim.app.outbox->merge_update("work_sessions", "local-1", R"({"ended_at":"x"})"));
    }
    return answer(409, "dup");
  });
  auto syncer = make_syncer();
  syncer.tick();
  EXPECT_EQ(row_state(row), "pending/0/");
  EXPECT_EQ(sim.app.monitoring->session_id.get(), "local-1");
  sim.clock.advance(30s);
  syncer.tick();
  EXPECT_EQ(row_state(row), "<none>");
  EXPECT_EQ(sim.app.monitoring->session_id.get(), "srv-1");
}

}  // namespace
}  // namespace corvane::testing
