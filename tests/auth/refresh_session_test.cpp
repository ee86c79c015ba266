#include <gmock/gmock.h>

#include "auth/auth_fixture.h"
#include "auth/silent_reauth.h"
#include "commands/auth_commands.h"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

const std::string kNotFound =
    R"({"code":400,"error_code":"refresh_token_not_found","msg":"Invalid Refresh Token: Refresh Token Not Found"})";
const std::string kBadPassword =
    R"({"code":400,"error_code":"invalid_credentials","msg":"Invalid login credentials"})";

struct RefreshSessionFixture : AuthFixture {
  void remember_ana(bool with_password) {
    ASSERT_TRUE(vault->save_last_email(kAnaEmail).has_value());
    if (with_password) {
      ASSERT_TRUE(vault->save_password(kAnaEmail, "s3cret").has_value());
    }
  }
};

TEST_F(RefreshSessionFixture, RotatedTokensCompleteTheSession) {
  route(kRefreshGrant, json_response(200, grant_body("at2", "rt2")));
  route(kUsers, json_response(200, kAnaRow));
  const auto session = refresh_session(services, "rt1");
  ASSERT_TRUE(session.has_value()) << session.error();
  EXPECT_EQ((*session)["access_token"], "at2");
  EXPECT_EQ((*session)["user"]["full_name"], "Ana Lima");
  EXPECT_EQ(server.requests().front().body, R"({"refresh_token":"rt1"})");
  EXPECT_EQ(tokens->get_valid_token().text, "at2");
  EXPECT_EQ(stored_refresh_token(), "rt2");
  EXPECT_FALSE(stored_password().has_value());
  EXPECT_EQ(vault->read_last_email(), "ana@corvane.test");

  route(kUsers, json_response(200, "[]"));
  EXPECT_EQ(refresh_session(services, "rt2").error(), "Utilisateur introuvable");
}

TEST_F(RefreshSessionFixture, RevokedTokenRecoversWithTheStoredPassword) {
  remember_ana(true);
  route(kRefreshGrant, json_response(400, kNotFound));
  route(kPasswordGrant, json_response(200, grant_body("at3", "rt3")));
  route(kUsers, json_response(200, kAnaRow));

  const auto session = refresh_session(services, "rt1");
  ASSERT_TRUE(session.has_value()) << session.error();
  EXPECT_EQ((*session)["refresh_token"], "rt3");
  EXPECT_EQ(server.requests()[1].body, R"({"email":"ana@corvane.test","password":"s3cret"})");
  EXPECT_EQ(tokens->get_valid_token().text, "at3");
  EXPECT_THAT(captured.lines(),
              ElementsAre("WARN auth: refresh_session HTTP 400 "
                          "(gotrue_error=Some(\"refresh_token_not_found\")) \u2014 attempting "
                          "silent_reauth: " +
                              kNotFound,
                          StartsWith("INFO token: Tokens set, expires in 1800s"),
                          "INFO silent-reauth: Silent re-authentication succeeded for "
                          "ana@corvane.test"));
}

TEST_F(RefreshSessionFixture, ChangedPasswordIsDeletedAndReported) {
  remember_ana(true);
  route(kRefreshGrant, json_response(400, R"({"error":"invalid_grant"})"));
  route(kPasswordGrant, json_response(400, kBadPassword));
  EXPECT_EQ(refresh_session(services, "rt1").error(), "PASSWORD_CHANGED");
  EXPECT_FALSE(stored_password().has_value());
  EXPECT_THAT(captured.lines().back(),
              "WARN silent-reauth: Password rejected (HTTP 400, "
              "gotrue_error=Some(\"invalid_credentials\")): " +
                  kBadPassword);
}

TEST_F(RefreshSessionFixture, WithoutPasswordOrEmailNoPasswordGrantIsSent) {
  route(kRefreshGrant, json_response(400, kNotFound));
  EXPECT_EQ(refresh_session(services, "rt1").error(), "NO_CREDENTIALS");  // no e-mail known
  remember_ana(false);
  EXPECT_EQ(refresh_session(services, "rt1").error(), "NO_CREDENTIALS");  // no password stored
  EXPECT_EQ(server.count("/auth/v1/token"), 2u);
  for (const auto& r : server.requests())
    EXPECT_EQ(r.target, kRefreshGrant);
}

TEST_F(RefreshSessionFixture, TransientAndUnexpectedStatuses) {
  route(kRefreshGrant, text_response(503, "Service Unavailable"));
  EXPECT_EQ(refresh_session(services, "rt1").error(), "NETWORK_ERROR: HTTP 503");
  EXPECT_THAT(captured.lines(),
              ElementsAre("WARN auth: refresh_session HTTP 503 (transient) \u2192 Network/backoff: "
                          "Service Unavailable"));
  captured.reset();
  route(kRefreshGrant, ScriptedResponse{302, "", {{"Location", "https://elsewhere.test/"}}});
  EXPECT_EQ(refresh_session(services, "rt1").error(), "NETWORK_ERROR: HTTP 302");
  EXPECT_THAT(captured.lines(), IsEmpty());

  ScriptedResponse slow = json_response(200, grant_body("at2", "rt2"));
  slow.delay = 10s;
  route(kRefreshGrant, slow);
  EXPECT_THAT(refresh_session(services, "rt1").error(), StartsWith("NETWORK_ERROR: "));
}

TEST_F(RefreshSessionFixture, PasswordGrantRefusedForAnotherReasonIsTransient) {
  remember_ana(true);
  const std::string other = R"({"code":400,"error_code":"validation_failed","msg":"x"})";
  route(kRefreshGrant, json_response(401, R"({"error_code":"bad_jwt"})"));
  route(kPasswordGrant, json_response(400, other));
  EXPECT_EQ(refresh_session(services, "rt1").error(), "NETWORK_ERROR: HTTP 400 \u2014 " + other);
  EXPECT_EQ(stored_password(), "s3cret");
  EXPECT_THAT(
      captured.lines(),
      ElementsAre("WARN auth: unrecognized token-endpoint error, attempting recovery: HTTP "
                  "401 (gotrue_error=Some(\"bad_jwt\")) \u2014 {\"error_code\":\"bad_jwt\"}",
                  "WARN silent-reauth: Password grant HTTP 400 "
                  "(gotrue_error=Some(\"validation_failed\"), not a credentials rejection) "
                  "\u2192 Network/backoff: " +
                      other));
}

TEST_F(RefreshSessionFixture, SilentReauthOutcomes) {
  EXPECT_EQ(silent_reauth(services, kAnaEmail).kind, SilentReauthKind::NoCredentials);
  remember_ana(true);

  route(kPasswordGrant, text_response(400, "Invalid login credentials"));
  EXPECT_EQ(silent_reauth(services, kAnaEmail).kind, SilentReauthKind::PasswordChanged);
  // The routine itself leaves the password to its callers.
  EXPECT_EQ(stored_password(), "s3cret");

  route(kPasswordGrant, json_response(200, grant_body("at4", "rt4")));
  route(kUsers, json_response(200, "[]"));
  auto outcome = silent_reauth(services, kAnaEmail);
  EXPECT_EQ(outcome.kind, SilentReauthKind::Network);
  EXPECT_EQ(outcome.message, "Utilisateur introuvable");

  ScriptedResponse slow = json_response(200, grant_body("at4", "rt4"));
  slow.delay = 10s;
  route(kPasswordGrant, slow);
  outcome = silent_reauth(services, kAnaEmail);
  EXPECT_EQ(outcome.kind, SilentReauthKind::Network);
  EXPECT_THAT(outcome.message, StartsWith("send: "));
}

}  // namespace
}  // namespace corvane::testing
