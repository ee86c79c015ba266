#include "token_manager/token_manager.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "platform/sim/manual_clock.h"
#include "platform/sim/sim_secret_store.h"
#include "support/captured_log.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"
#include "support/thread_sync.h"

namespace corvane {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using testing::json_response;
using testing::RecordedRequest;
using testing::ScriptedResponse;
using testing::ScriptedServer;
using ::testing::StartsWith;
using testing::text_response;

constexpr std::string_view kTokenPath = "/auth/v1/token";
constexpr std::string_view kRotated =
    R"({"access_token":"at2","refresh_token":"rt2","expires_in":3600,"token_type":"bearer"})";

struct TokenManagerFixture : ::testing::Test {
  ScriptedServer server{
      [](const RecordedRequest&) { return json_response(200, std::string(kRotated)); }};
  platform::ManualClock clock{sys_days{2026y / March / 4} + 9h};
  testing::TempDir dir;
  platform::SimSecretStore store;
  std::shared_ptr<CredentialVault> vault =
      std::make_shared<CredentialVault>(store, dir / "last_user.txt");
  testing::CapturedLog captured{clock};
  TokenManager tokens{clock, {server.origin(), "anon-key", 1s}, vault, captured.log()};

  std::int64_t now() const { return unix_seconds(clock.now_utc()); }
  void sign_in(std::int64_t expires_in) {
    tokens.set_tokens("at1", "rt1", expires_in, "user-1", "ana@corvane.test");
    captured.reset();
  }
  void answer(ScriptedResponse response) {
    server.set_handler([response](const RecordedRequest&) { return response; });
  }
  std::optional<std::string> stored_refresh_token() {
    auto token = vault->read_refresh_token("ana@corvane.test");
    return token ? std::optional(*token) : std::nullopt;
  }
};

TEST_F(TokenManagerFixture, SetTokensLogsExpiry) {
  tokens.set_tokens("at1", "rt1", 3600, "user-1", "ana@corvane.test");
  EXPECT_THAT(
      captured.lines(),
      ElementsAre(fmt::format("INFO token: Tokens set, expires in 3600s (at {})", now() + 3600)));
  EXPECT_EQ(tokens.email(), "ana@corvane.test");
  EXPECT_EQ(tokens.user_id(), "user-1");
}

TEST_F(TokenManagerFixture, FreshFromThreeHundredSecondsDueBelow) {
  sign_in(300);
  auto outcome = tokens.get_valid_token();
  EXPECT_EQ(outcome.kind, TokenOutcomeKind::Token);
  EXPECT_EQ(outcome.text, "at1");
  EXPECT_EQ(server.requests().size(), 0u);

  for (const std::int64_t expires_in : {299, -60}) {
    sign_in(expires_in);
    outcome = tokens.get_valid_token();
    EXPECT_EQ(outcome.kind, TokenOutcomeKind::Token);
    EXPECT_EQ(outcome.text, "at2") << expires_in;
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/auth/v1/token?grant_type=refresh_token");
  EXPECT_EQ(requests[0].body, R"({"refresh_token":"rt1"})");
  EXPECT_EQ(requests[0].header("apikey"), "anon-key");
  EXPECT_FALSE(requests[0].header("Authorization").has_value());
  EXPECT_THAT(captured.lines(), ElementsAre("INFO token: Refreshing access token...",
                                            "INFO token: Token refreshed OK, new expiry in 3600s"));
  EXPECT_EQ(stored_refresh_token(), "rt2");

  // The rotated pair is in use: the next due refresh presents rt2.
  clock.advance(3400s);
  EXPECT_EQ(tokens.get_valid_token().text, "at2");
  EXPECT_EQ(server.requests().back().body, R"({"refresh_token":"rt2"})");
}

TEST_F(TokenManagerFixture, MissingExpiresInMeansOneHour) {
  answer(json_response(200, R"({"access_token":"at2","refresh_token":"rt2"})"));
  sign_in(0);
  EXPECT_EQ(tokens.get_valid_token().text, "at2");
  EXPECT_THAT(captured.lines().back(), "INFO token: Token refreshed OK, new expiry in 3600s");
  clock.advance(3300s);
  EXPECT_EQ(tokens.get_valid_token().text, "at2");
  EXPECT_EQ(server.count(kTokenPath), 1u);
  clock.advance(1s);
  tokens.get_valid_token();
  EXPECT_EQ(server.count(kTokenPath), 2u);
}

TEST_F(TokenManagerFixture, ExpiryFollowsTheMonotonicClockNotWallClockStepsOrSuspend) {
  struct Case {
    const char* what;
    void (*change)(platform::ManualClock&);
    bool refreshes;
  };
  const Case cases[] = {
      {"wall clock 5 h ahead", [](platform::ManualClock& c) { c.step_wall(5h); }, false},
      {"wall clock 5 h back, 59 min later",
       [](platform::ManualClock& c) {
         c.step_wall(-5h);
         c.advance(59min);
       },
       true},
      {"a suspend of 59 min", [](platform::ManualClock& c) { c.suspend(59min); }, true},
  };
  for (const auto& c : cases) {
    sign_in(3600);
    const auto before = server.count(kTokenPath);
    c.change(clock);
    tokens.get_valid_token();
    EXPECT_EQ(server.count(kTokenPath) - before, c.refreshes ? 1u : 0u) << c.what;
  }
}

struct RefusalCase {
  ScriptedResponse response;
  TokenOutcomeKind kind;
  std::string message;
  std::vector<std::string> log_after_start;
};

TEST_F(TokenManagerFixture, EveryRefusalKeepsTheOldStateAndLogsItsLines) {
  const std::string already_used =
      R"({"code":400,"error_code":"refresh_token_already_used","msg":"Invalid Refresh Token: Already Used"})";
  const std::string unknown = R"({"code":400,"error_code":"bad_jwt","msg":"nope"})";
  const std::string long_body(250, 'x');
  const std::vector<RefusalCase> cases = {
      {json_response(400, already_used),
       TokenOutcomeKind::AuthInvalid,
       "HTTP 400 \u2014 " + already_used,
       {"WARN token: Refresh HTTP 400 (gotrue_error=Some(\"refresh_token_already_used\")): "
        "refresh_token revoked",
        "WARN token: Refresh rejected by server: HTTP 400 \u2014 " + already_used +
            " \u2014 silent re-auth required"}},
      {json_response(400, unknown),
       TokenOutcomeKind::AuthInvalid,
       "HTTP 400 \u2014 " + unknown,
       {"WARN token: unrecognized token-endpoint error, attempting recovery: HTTP 400 "
        "(gotrue_error=Some(\"bad_jwt\")) \u2014 " +
            unknown,
        "WARN token: Refresh rejected by server: HTTP 400 \u2014 " + unknown +
            " \u2014 silent re-auth required"}},
      {text_response(401, "Invalid Refresh Token: Revoked"),
       TokenOutcomeKind::AuthInvalid,
       "HTTP 401 \u2014 Invalid Refresh Token: Revoked",
       {"WARN token: Refresh HTTP 401 (gotrue_error=None): refresh_token revoked",
        "WARN token: Refresh rejected by server: HTTP 401 \u2014 Invalid Refresh Token: Revoked "
        "\u2014 silent re-auth required"}},
      {text_response(429, "slow down"),
       TokenOutcomeKind::Network,
       "HTTP 429 \u2014 slow down",
       {"WARN token: Refresh HTTP 429 (transient) \u2192 Network/backoff: slow down",
        "WARN token: Refresh transient error: HTTP 429 \u2014 slow down"}},
      {text_response(503, long_body),
       TokenOutcomeKind::Network,
       "HTTP 503 \u2014 " + long_body.substr(0, 200) + "\u2026",
       {"WARN token: Refresh HTTP 503 (transient) \u2192 Network/backoff: " +
            long_body.substr(0, 200) + "\u2026",
        "WARN token: Refresh transient error: HTTP 503 \u2014 " + long_body.substr(0, 200) +
            "\u2026"}},
      {{302, "", {{"Location", "https://elsewhere.test/"}}},
       TokenOutcomeKind::Network,
       "HTTP 302 \u2014 ",
       {"WARN token: Refresh transient error: HTTP 302 \u2014 "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    answer(c.response);
    sign_in(10);
    const auto outcome = tokens.get_valid_token();
    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_EQ(outcome.text, c.message);
    auto expected = c.log_after_start;
    expected.insert(expected.begin(), "INFO token: Refreshing access token...");
    EXPECT_THAT(captured.lines(), ElementsAreArray(expected));
    EXPECT_FALSE(stored_refresh_token().has_value());
  }
  // Nothing was replaced: the next call presents the same refresh token again.
  answer(json_response(200, std::string(kRotated)));
  EXPECT_EQ(tokens.refresh().text, "at2");
  EXPECT_EQ(server.requests().back().body, R"({"refresh_token":"rt1"})");
}

TEST_F(TokenManagerFixture, UndecodableSuccessIsATransientParseError) {
  for (const std::string& body :
       {std::string("<html>ok</html>"), std::string(R"({"access_token":"at2"})"),
        std::string(R"({"access_token":"at2","refresh_token":"rt2","expires_in":"soon"})")}) {
    answer(json_response(200, body));
    sign_in(10);
    const auto outcome = tokens.get_valid_token();
    EXPECT_EQ(outcome.kind, TokenOutcomeKind::Network) << body;
    EXPECT_THAT(outcome.text, StartsWith("Refresh parse error: "));
    EXPECT_THAT(captured.lines().back(),
                StartsWith("WARN token: Refresh transient error: Refresh parse error: "));
  }
}

TEST_F(TokenManagerFixture, SlowServerEndsAtTheTimeLimit) {
  ScriptedResponse slow = json_response(200, std::string(kRotated));
  slow.delay = 10s;
  answer(slow);
  sign_in(10);
  const auto outcome = tokens.get_valid_token();
  EXPECT_EQ(outcome.kind, TokenOutcomeKind::Network);
  EXPECT_THAT(outcome.text, StartsWith("Refresh network error: "));
  EXPECT_THAT(captured.lines().back(),
              StartsWith("WARN token: Refresh transient error: Refresh network error: "));
}

TEST_F(TokenManagerFixture, TwoCallersAtOnceShareOneRefresh) {
  ScriptedResponse slow = json_response(200, std::string(kRotated));
  slow.delay = 150ms;
  answer(slow);
  sign_in(100);
  testing::Latch start(2);
  TokenOutcome a, b;
  std::jthread first([&] {
    start.arrive_and_wait();
    a = tokens.get_valid_token();
  });
  std::jthread second([&] {
    start.arrive_and_wait();
    b = tokens.get_valid_token();
  });
  first.join();
  second.join();
  EXPECT_EQ(server.count(kTokenPath), 1u);
  EXPECT_EQ(a.kind, TokenOutcomeKind::Token);
  EXPECT_EQ(a.text, "at2");
  EXPECT_EQ(b.text, "at2");
  // A forced refresh that finds the token fresh sends nothing either.
  EXPECT_EQ(tokens.refresh().text, "at2");
  EXPECT_EQ(server.count(kTokenPath), 1u);
}

TEST_F(TokenManagerFixture, NothingToRefreshAfterClear) {
  sign_in(10);
  tokens.clear();
  EXPECT_EQ(tokens.get_valid_token().kind, TokenOutcomeKind::NotSignedIn);
  EXPECT_EQ(tokens.refresh().kind, TokenOutcomeKind::NotSignedIn);
  EXPECT_FALSE(tokens.email().has_value());
  EXPECT_EQ(server.requests().size(), 0u);
  EXPECT_TRUE(captured.lines().empty());
}

TEST_F(TokenManagerFixture, FailedKeyringWriteStillRefreshes) {
  sign_in(10);
  store.fail_with(platform::SecretStoreError{platform::SecretStoreFailure::Other,
                                             "Platform secure storage failure: locked"});
  const auto outcome = tokens.get_valid_token();
  EXPECT_EQ(outcome.kind, TokenOutcomeKind::Token);
  EXPECT_EQ(outcome.text, "at2");
  EXPECT_THAT(captured.lines(),
              ElementsAre("INFO token: Refreshing access token...",
                          "ERROR token: Keyring persist failed: Keyring save error (rt): Platform "
                          "secure storage failure: locked",
                          "INFO token: Token refreshed OK, new expiry in 3600s"));
}

// A refresh in flight while the user signs out or signs in again must not bring back the old
// session or overwrite the new one.
TEST_F(TokenManagerFixture, LateRefreshNeverOverwritesANewerState) {
  for (const bool sign_out : {true, false}) {
    SCOPED_TRACE(sign_out ? "clear" : "set_tokens");
    testing::Latch received(1);
    server.set_handler([&](const RecordedRequest&) {
      received.count_down();
      ScriptedResponse r = json_response(200, std::string(kRotated));
      r.delay = 150ms;
      return r;
    });
    sign_in(10);
    (void)vault->delete_refresh_token("ana@corvane.test");
    TokenOutcome late;
    std::jthread refresher([&] { late = tokens.get_valid_token(); });
    received.wait();
    if (sign_out) {
      tokens.clear();
    } else {
      tokens.set_tokens("at9", "rt9", 3600, "user-1", "ana@corvane.test");
    }
    refresher.join();

    const auto now_held = tokens.get_valid_token();
    if (sign_out) {
      EXPECT_EQ(late.kind, TokenOutcomeKind::NotSignedIn);
      EXPECT_EQ(now_held.kind, TokenOutcomeKind::NotSignedIn);
    } else {
      EXPECT_EQ(late.text, "at9");
      EXPECT_EQ(now_held.text, "at9");
    }
    EXPECT_FALSE(stored_refresh_token().has_value());
  }
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// A sign-out (clear, then the stored credentials deleted) that lands while a refresh is writing
// its rotated token to a slow keyring: the token must not reappear in the keyring afterwards.
TEST_F(TokenManagerFixture, ASignOutDuringTheKeyringWriteIsNotUndone) {
  sign_in(0);
  testing::Latch writing{1};
  store.set_hook([&](std::string_view operation) {
    if (operation != "write") return;
    writing.count_down();
    std::this_thread::sleep_for(100ms);  // the keyring is slow; the sign-out runs meanwhile
  });
  std::jthread refresher([&] { tokens.get_valid_token(); });
  writing.wait();
  store.set_hook({});
  tokens.clear();
  (void)vault->delete_refresh_token("ana@corvane.test");
  refresher.join();
  EXPECT_EQ(stored_refresh_token(), std::nullopt);
  EXPECT_EQ(tokens.get_valid_token().kind, TokenOutcomeKind::NotSignedIn);
}

// Lifetimes the service may send: null counts as absent, a fraction is dropped, and nothing
// overflows the expiry however large.
TEST_F(TokenManagerFixture, ExpiresInNullFractionalOrAbsurd) {
  const struct {
    const char* expires_in;
    const char* logged;
  } cases[] = {
      {"null", "3600"},       {"1799.9", "1799"},
      {"1e300", "315360000"}, {"18446744073709551615", "315360000"},
      {"-20", "0"},
  };
  for (const auto& c : cases) {
    answer(json_response(200, std::string(R"({"access_token":"at2","refresh_token":"rt2",)") +
                                  R"("expires_in":)" + c.expires_in + "}"));
    sign_in(0);
    EXPECT_EQ(tokens.get_valid_token().text, "at2") << c.expires_in;
    EXPECT_EQ(captured.lines().back(),
              std::string("INFO token: Token refreshed OK, new expiry in ") + c.logged + "s");
  }
  answer(json_response(200, R"({"access_token":"at2","refresh_token":"rt2","expires_in":"9"})"));
  sign_in(0);
  EXPECT_EQ(tokens.get_valid_token().kind, TokenOutcomeKind::Network);
}

}  // namespace
}  // namespace corvane
