#include <sys/stat.h>

#include <gmock/gmock.h>

#include "auth/auth_fixture.h"
#include "commands/auth_commands.h"
#include "platform/small_files.h"

namespace corvane::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const std::string kBoRow =
    R"([{"id":"user-2","email":"bo@corvane.test","full_name":"Bo Chen","role":"employee"}])";
const std::string kBoGrant =
    R"({"access_token":"at-bo","refresh_token":"rt-bo","expires_in":1800,"user":{"id":"user-2"}})";

struct OfflineRestoreFixture : AuthFixture {
  const IdentityFile& identity() const { return vault->identity(); }

  // Ana signed in and consented on this workstation in an earlier run.
  void ana_signed_in_and_consented() {
    route(kPasswordGrant, json_response(200, grant_body("at1", "rt1")));
    route(kUsers, json_response(200, kAnaRow));
    ASSERT_TRUE(login(services, kAnaEmail, "s3cret").has_value());
    ASSERT_TRUE(identity().save_consent("user-1", StoredConsent{"consent-1", "version-3"}));
    tokens->clear();  // the agent quit
    captured.reset();
  }
  AuthServices unreachable() {
    return {BackendConfig{"http://127.0.0.1:1", "k"}, tokens, vault, captured.log()};
  }
};

TEST_F(OfflineRestoreFixture, SignInKeepsTheIdentityPrivateAndWithoutSecrets) {
  ana_signed_in_and_consented();
  const auto content = platform::read_small_file(identity().path());
  ASSERT_TRUE(content.has_value());
  EXPECT_EQ(*content, R"({"consent":{"id":"consent-1","policy_version_id":"version-3"},)"
                      R"("user":{"email":"ana@corvane.test","full_name":"Ana Lima","id":"user-1",)"
                      R"("role":"employee"}})");
  for (const std::string secret : {"at1", "rt1", "s3cret", "token", "password"}) {
    EXPECT_THAT(*content, Not(HasSubstr(secret)));
  }
#ifndef _WIN32  // Windows keeps the file private through the folder's access list
  struct stat st {};
  ASSERT_EQ(::stat(identity().path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
#endif
  EXPECT_EQ(identity().path().parent_path(), vault->last_user_file().parent_path());

  // Ana signing in again keeps her consent; Bo signing in replaces her, consent and all.
  ASSERT_TRUE(login(services, kAnaEmail, "s3cret").has_value());
  EXPECT_EQ(identity().read()->consent, (StoredConsent{"consent-1", "version-3"}));
  EXPECT_TRUE(identity().save_consent("user-2", StoredConsent{"consent-9", "v"}));
  EXPECT_EQ(identity().read()->consent->id, "consent-1");
  route(kPasswordGrant, json_response(200, kBoGrant));
  route(kUsers, json_response(200, kBoRow));
  ASSERT_TRUE(login(services, "bo@corvane.test", "pw").has_value());
  const auto bo = identity().read();
  ASSERT_TRUE(bo.has_value());
  EXPECT_EQ(bo->user, (StoredUser{"user-2", "bo@corvane.test", "Bo Chen", "employee"}));
  EXPECT_FALSE(bo->consent.has_value());
}

TEST_F(OfflineRestoreFixture, NetworkFailureResumesOfflineAsTheStoredEmployee) {
  ana_signed_in_and_consented();
  struct Case {
    const char* name;
    std::optional<ScriptedResponse> answer;  // none: nothing listens
  };
  const std::vector<Case> cases = {{"no connection", std::nullopt},
                                   {"503", json_response(503, "down")},
                                   {"portal redirect", text_response(302, "<html>")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tokens->clear();
    if (c.answer) route(kRefreshGrant, *c.answer);
    const auto session =
        c.answer ? refresh_session(services, "rt1") : refresh_session(unreachable(), "rt1");
    ASSERT_TRUE(session.has_value()) << session.error();
    EXPECT_EQ(session->dump(),
              R"({"access_token":"","refresh_token":"rt1","expires_in":0,)"
              R"("user":{"id":"user-1","email":"ana@corvane.test","full_name":"Ana Lima",)"
              R"("role":"employee"},"offline":true,)"
              R"("consent":{"id":"consent-1","policy_version_id":"version-3"}})");
    EXPECT_TRUE(tokens->refresh_token_only());
    EXPECT_EQ(tokens->user_id(), "user-1");
    EXPECT_EQ(tokens->email(), "ana@corvane.test");
    EXPECT_FALSE(tokens->held_tokens().has_value());
    EXPECT_THAT(captured.lines(),
                ::testing::Contains(StartsWith("WARN auth: Backend unreachable (NETWORK_ERROR")));
  }
}

TEST_F(OfflineRestoreFixture, WithoutAStoredIdentityAndConsentTheNetworkErrorStands) {
  const auto expect_network_error = [&] {
    tokens->clear();
    const auto result = refresh_session(unreachable(), "rt1");
    ASSERT_FALSE(result.has_value());
    EXPECT_THAT(result.error(), StartsWith("NETWORK_ERROR: "));
    EXPECT_FALSE(tokens->refresh_token_only());
  };
  {
    SCOPED_TRACE("first start ever");
    expect_network_error();
  }
  ana_signed_in_and_consented();
  {
    SCOPED_TRACE("no consent kept");
    ASSERT_TRUE(identity().save_consent("user-1", std::nullopt));
    expect_network_error();
  }
  ASSERT_TRUE(identity().save_consent("user-1", StoredConsent{"consent-1", "version-3"}));
  {
    SCOPED_TRACE("the stored refresh token is another employee's");
    ASSERT_TRUE(vault->save_last_email("bo@corvane.test"));
    expect_network_error();
  }
}

TEST_F(OfflineRestoreFixture, SignOutAndAnUnrecoverableRefusalForgetTheIdentity) {
  ana_signed_in_and_consented();
  EXPECT_EQ(logout(services, "at1").value(), nullptr);
  EXPECT_FALSE(identity().read().has_value());

  ana_signed_in_and_consented();
  ASSERT_TRUE(vault->delete_password(kAnaEmail));
  route(kRefreshGrant, json_response(400, R"({"error_code":"refresh_token_not_found"})"));
  EXPECT_EQ(refresh_session(services, "rt1").error(), "NO_CREDENTIALS");
  EXPECT_FALSE(identity().read().has_value());

  ana_signed_in_and_consented();
  route(kPasswordGrant, json_response(400, R"({"error_code":"invalid_credentials"})"));
  EXPECT_EQ(refresh_session(services, "rt1").error(), "PASSWORD_CHANGED");
  EXPECT_FALSE(identity().read().has_value());
}

TEST_F(OfflineRestoreFixture, TheRestoredTokenIsExchangedAtTheFirstAskAndTheSessionIsAnswered) {
  ana_signed_in_and_consented();
  ASSERT_TRUE(refresh_session(unreachable(), "rt1").has_value());
  EXPECT_EQ(current_session(services).value(), nullptr);
  EXPECT_FALSE(tokens->take_restored_recovery());

  route(kRefreshGrant, json_response(200, grant_body("at2", "rt2")));
  const auto token = tokens->get_valid_token();
  EXPECT_EQ(token.kind, TokenOutcomeKind::Token);
  EXPECT_EQ(token.text, "at2");
  EXPECT_EQ(server.requests().back().body, R"({"refresh_token":"rt1"})");
  EXPECT_FALSE(tokens->refresh_token_only());
  EXPECT_TRUE(tokens->take_restored_recovery());
  EXPECT_FALSE(tokens->take_restored_recovery());
  EXPECT_EQ(stored_refresh_token(), "rt2");

  const auto session = current_session(services);
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ((*session)["access_token"], "at2");
  EXPECT_EQ((*session)["refresh_token"], "rt2");
  EXPECT_THAT((*session)["expires_in"].get<int>(),
              ::testing::AllOf(::testing::Le(1800), ::testing::Ge(1790)));
  EXPECT_EQ((*session)["user"]["full_name"], "Ana Lima");
  EXPECT_FALSE(session->contains("offline"));
}

}  // namespace
}  // namespace corvane::testing
