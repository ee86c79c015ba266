#include <gmock/gmock.h>

#include "commands/auth_commands.h"
#include "stack/stack_fixture.h"
#include "support/temp_dir.h"

namespace corvane::testing {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

TEST_F(StackFixture, DemoEmployeeSignsInAndRefreshRotates) {
  const auto email = env_or_empty("DEVSTACK_DEMO_EMAIL");
  const auto session = login(services, email, env_or_empty("DEVSTACK_DEMO_PASSWORD"));
  ASSERT_TRUE(session.has_value()) << session.error();
  EXPECT_EQ((*session)["user"]["email"], email);
  EXPECT_EQ((*session)["user"]["full_name"], "Camille Martin");
  EXPECT_EQ((*session)["user"]["role"], "employee");
  EXPECT_GT((*session)["expires_in"].get<int>(), 0);
  const std::string rt1 = (*session)["refresh_token"];

  const auto resumed = refresh_session(services, rt1);
  ASSERT_TRUE(resumed.has_value()) << resumed.error();
  const std::string rt2 = (*resumed)["refresh_token"];
  EXPECT_NE(rt2, rt1);
  EXPECT_EQ(vault->read_refresh_token(email).value(), rt2);

  // The token manager's own refresh rotates again and persists the new token.
  tokens->set_tokens((*resumed)["access_token"], rt2, 0, (*resumed)["user"]["id"], email);
  const auto outcome = tokens->get_valid_token();
  ASSERT_EQ(outcome.kind, TokenOutcomeKind::Token) << outcome.text;
  EXPECT_NE(vault->read_refresh_token(email).value(), rt2);
}

TEST_F(StackFixture, RevokedRefreshTokenRecoversSilently) {
  const auto user_id = create_employee(fresh_email, fresh_password);
  const auto session = login(services, fresh_email, fresh_password);
  ASSERT_TRUE(session.has_value()) << session.error();
  sql("update auth.refresh_tokens set revoked = true where user_id = " + quote(user_id));

  const auto resumed = refresh_session(services, (*session)["refresh_token"].get<std::string>());
  ASSERT_TRUE(resumed.has_value()) << resumed.error();
  EXPECT_EQ((*resumed)["user"]["id"], user_id);
  const auto lines = captured.lines();
  EXPECT_THAT(lines, Contains(HasSubstr("attempting silent_reauth")));
  EXPECT_THAT(
      lines, Contains("INFO silent-reauth: Silent re-authentication succeeded for " + fresh_email));
}

TEST_F(StackFixture, ChangedPasswordEndsWithPasswordChanged) {
  const auto user_id = create_employee(fresh_email, fresh_password);
  const auto session = login(services, fresh_email, fresh_password);
  ASSERT_TRUE(session.has_value()) << session.error();
  ASSERT_TRUE(vault->get_password(fresh_email).has_value());
  sql("update auth.refresh_tokens set revoked = true where user_id = " + quote(user_id));
  sql("update auth.users set encrypted_password = extensions.crypt($$changed-elsewhere$$, "
      "extensions.gen_salt($$bf$$, 6)) where id = " +
      quote(user_id));

  EXPECT_EQ(refresh_session(services, (*session)["refresh_token"].get<std::string>()).error(),
            "PASSWORD_CHANGED");
  EXPECT_FALSE(vault->get_password(fresh_email).has_value());
}

TEST_F(StackFixture, AccountWithoutUsersRowIsRefused) {
  const auto result = login(services, env_or_empty("DEVSTACK_NOROW_EMAIL"),
                            env_or_empty("DEVSTACK_NOROW_PASSWORD"));
  EXPECT_EQ(result.error(), "Utilisateur introuvable dans la base");
  EXPECT_EQ(tokens->get_valid_token().kind, TokenOutcomeKind::NotSignedIn);
  EXPECT_EQ(login(services, fresh_email, "nope").error(), "Identifiants invalides");
}

TEST_F(StackFixture, AdminPinIsCheckedByTheBackend) {
  create_employee(fresh_email, fresh_password);
  const auto session = login(services, fresh_email, fresh_password);
  ASSERT_TRUE(session.has_value()) << session.error();
  const std::string token = (*session)["access_token"];
  const std::string pin = env_or_empty("DEVSTACK_ADMIN_PIN");
  EXPECT_EQ(verify_admin_pin(services, token, pin).value(), true);
  const std::string wrong = pin == "000000" ? "111111" : "000000";
  EXPECT_EQ(verify_admin_pin(services, token, wrong).value(), false);
  sql("select devstack.clear_admin_pin_failures()");
}

// No password, access token or refresh token reaches the log file or the console, through
// sign-in, refresh and silent re-authentication.
TEST_F(StackFixture, SecretsNeverReachTheLog) {
  const auto user_id = create_employee(fresh_email, fresh_password);
  std::vector<std::string> secrets = {fresh_password};
  const auto keep = [&](const nlohmann::ordered_json& s) {
    secrets.push_back(s["access_token"]);
    secrets.push_back(s["refresh_token"]);
  };
  const auto session = login(services, fresh_email, fresh_password);
  ASSERT_TRUE(session.has_value()) << session.error();
  keep(*session);
  const auto resumed = refresh_session(services, (*session)["refresh_token"].get<std::string>());
  ASSERT_TRUE(resumed.has_value()) << resumed.error();
  keep(*resumed);
  tokens->set_tokens((*resumed)["access_token"], (*resumed)["refresh_token"], 0, user_id,
                     fresh_email);
  ASSERT_EQ(tokens->get_valid_token().kind, TokenOutcomeKind::Token);
  secrets.push_back(tokens->get_valid_token().text);
  secrets.push_back(vault->read_refresh_token(fresh_email).value());
  sql("update auth.refresh_tokens set revoked = true where user_id = " + quote(user_id));
  const auto recovered = refresh_session(services, (*resumed)["refresh_token"].get<std::string>());
  ASSERT_TRUE(recovered.has_value()) << recovered.error();
  keep(*recovered);
  logout(services, (*recovered)["access_token"].get<std::string>());

  const std::string file = read_file(dir / "agent.log");
  ASSERT_THAT(file, HasSubstr("Silent re-authentication succeeded for " + fresh_email));
  ASSERT_THAT(file, HasSubstr("Token refreshed OK"));
  std::string console;
  for (const auto& line : captured.lines())
    console += line + "\n";
  for (const auto& secret : secrets) {
    ASSERT_GE(secret.size(), 8u);
    EXPECT_THAT(file, Not(HasSubstr(secret)));
    EXPECT_THAT(console, Not(HasSubstr(secret)));
  }
}

}  // namespace
}  // namespace corvane::testing
