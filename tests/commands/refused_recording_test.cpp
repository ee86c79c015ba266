#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <nlohmann/json.hpp>
#include <string>

#include "app/agent_commands.h"
#include "commands/auth_commands.h"
#include "commands/session_commands.h"
#include "support/recorded_events.h"
#include "support/sim_app.h"
#include "syncer/outbox_syncer.h"

namespace corvane {
namespace {

using nlohmann::json;

constexpr std::string_view kEmail = "ana@corvane.test";

platform::HttpResponse answer(long status, std::string body) {
  return {status, std::move(body), "application/json"};
}

// Ana signs in and records on a simulated workstation; once `refusing` is set the backend refuses
// her refresh token and her stored password (changed elsewhere) and every other request.
struct RefusedRecordingTest : ::testing::Test {
  void SetUp() override {
    auto store = OutboxStore::open(sim.dir / "outbox.db", sim.clock);
    ASSERT_TRUE(store) << store.error();
    app.outbox = *store;
    register_agent_commands(table, app, {});
    sim.sim.http->set_handler([this](const platform::HttpRequest& r)
                                  -> std::expected<platform::HttpResponse, std::string> {
      const auto target = r.url.substr(r.url.find('/', std::string_view("http://").size()));
      const bool grant = target.starts_with("/auth/v1/token");
      if (refusing) {
        if (target.ends_with("grant_type=refresh_token")) {
          return answer(400, R"({"error_code":"refresh_token_not_found"})");
        }
        if (grant) return answer(400, R"({"error_code":"invalid_credentials"})");
        return answer(401, R"({"message":"JWT expired"})");
      }
      if (grant) {
        return answer(200, R"({"access_token":"tok-)" + std::to_string(++grants) +
                               R"(","refresh_token":"rt-)" + std::to_string(grants) +
                               R"(","expires_in":3600,"user":{"id":"user-1"}})");
      }
      if (target.starts_with("/rest/v1/users")) {
        return answer(200, R"([{"id":"user-1","email":"ana@corvane.test",)"
                           R"("full_name":"Ana Lima","role":"employee"}])");
      }
      if (r.method == platform::HttpMethod::Get) return answer(200, "[]");
      return answer(201, "");
    });
  }
  void TearDown() override { (void)stop_monitoring(app); }

  void sign_in() {
    const auto session = login(app.auth_services(), kEmail, "pw-1");
    ASSERT_TRUE(session) << session.error();
  }
  nlohmann::ordered_json start_recording() {
    const auto info = start_monitoring(app, "tok-1", "user-1");
    EXPECT_TRUE(info) << info.error();
    return info ? *info : nlohmann::ordered_json();
  }
  // As the page asks it, members in the order answered.
  nlohmann::ordered_json current_session() {
    std::promise<CommandResult> reply;
    table.dispatch("current_session", json::object(),
                   [&](CommandResult r) { reply.set_value(std::move(r)); });
    auto result = reply.get_future().get();
    EXPECT_TRUE(result) << result.error();
    return result ? *result : nlohmann::ordered_json("error");
  }
  OutboxSyncer syncer() {
    return OutboxSyncer({.clock = sim.clock,
                         .auth = app.auth_services(),
                         .outbox = app.outbox,
                         .monitoring = app.monitoring,
                         .session_state = app.session_state,
                         .events = events});
  }

  testing::SimApp sim;
  AppState& app = sim.app;
  CommandTable table;
  testing::RecordedEvents events;
  std::atomic<bool> refusing{false};
  std::atomic<int> grants{0};
};

enum class RefusedBy { Syncer, PageRestore };

struct WhoFindsTheRefusal : RefusedRecordingTest, ::testing::WithParamInterface<RefusedBy> {};

TEST_P(WhoFindsTheRefusal, TheRecordingEmployeeIsAnsweredWithoutTokensUntilTheRecordingEnds) {
  sign_in();
  const auto info = start_recording();
  ASSERT_EQ(current_session()["access_token"], "tok-1");

  refusing = true;
  if (GetParam() == RefusedBy::Syncer) {
    syncer().tick();
    ASSERT_EQ(events.all().size(), 1u);
    EXPECT_EQ(events.all()[0].first, "auth-expired");
  } else {
    const auto restored = refresh_session(app.auth_services(), "rt-1");
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error(), "PASSWORD_CHANGED");
  }
  // Nothing left for a later start to resume offline with; the recording goes on.
  EXPECT_FALSE(app.credentials->identity().read());
  EXPECT_TRUE(app.tracking.load());

  EXPECT_EQ(current_session().dump(),
            R"({"access_token":"","refresh_token":"","expires_in":0,)"
            R"("user":{"id":"user-1","email":"ana@corvane.test","full_name":"Ana Lima",)"
            R"("role":"employee"},"auth_expired":true,"recording":{"session_id":")" +
                info["session_id"].get<std::string>() + R"(","started_at":")" +
                info["started_at"].get<std::string>() + R"(","computer_hostname":"sim-host"}})");

  ASSERT_TRUE(stop_monitoring(app));
  EXPECT_EQ(current_session(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(RefusedRecording, WhoFindsTheRefusal,
                         ::testing::Values(RefusedBy::Syncer, RefusedBy::PageRestore));

TEST_F(RefusedRecordingTest, ARefusalWithNothingRecordedLeavesNoSession) {
  sign_in();
  refusing = true;
  ASSERT_FALSE(refresh_session(app.auth_services(), "rt-1"));
  EXPECT_EQ(current_session(), nullptr);
}

TEST_F(RefusedRecordingTest, SigningInAgainOrOutForgetsTheRefusal) {
  sign_in();
  start_recording();
  refusing = true;
  syncer().tick();
  ASSERT_EQ(current_session()["auth_expired"], true);

  // The employee signs in again (the shell's sign-in, or a password that works again): the
  // session is the held one again.
  refusing = false;
  sign_in();
  const auto again = current_session();
  EXPECT_FALSE(again.contains("auth_expired"));
  EXPECT_EQ(again["access_token"], "tok-2");

  refusing = true;
  syncer().tick();
  ASSERT_EQ(current_session()["auth_expired"], true);
  // Signed out on purpose, the recording ended by the sign-out itself.
  ASSERT_TRUE(end_recording_and_logout(app, ""));
  EXPECT_EQ(current_session(), nullptr);
}

}  // namespace
}  // namespace corvane
