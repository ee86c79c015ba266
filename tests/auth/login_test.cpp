#include <gmock/gmock.h>

#include "auth/auth_fixture.h"
#include "commands/auth_commands.h"

namespace corvane::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

TEST_F(AuthFixture, LoginFillsTheSessionAndStoresWhatReauthNeeds) {
  route(kPasswordGrant, json_response(200, grant_body("at1", "rt1", false)));
  route(kUsers, json_response(200, kAnaRow));

  const auto session = login(services, "Ana@Corvane.test", "p\u00e4ss \U0001F511");
  ASSERT_TRUE(session.has_value()) << session.error();
  EXPECT_EQ(
      session->dump(),
      R"({"access_token":"at1","refresh_token":"rt1","expires_in":3600,"user":{"id":"user-1",)"
      R"("email":"ana@corvane.test","full_name":"Ana Lima","role":"employee"}})");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body,
            "{\"email\":\"Ana@Corvane.test\",\"password\":\"p\u00e4ss \U0001F511\"}");
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].target, "/rest/v1/users?id=eq.user-1&select=id,email,full_name,role");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer at1");

  // From here on the row's e-mail counts, not the typed one.
  EXPECT_EQ(tokens->email(), "ana@corvane.test");
  EXPECT_EQ(tokens->get_valid_token().text, "at1");
  EXPECT_EQ(stored_password(), "p\u00e4ss \U0001F511");
  EXPECT_EQ(stored_refresh_token(), "rt1");
  EXPECT_EQ(vault->read_last_email(), "ana@corvane.test");
}

TEST_F(AuthFixture, LoginFailuresLeaveEverythingUntouched) {
  struct Case {
    ScriptedResponse grant;
    ScriptedResponse users;
    std::string error;  // exact, or the prefix when it ends with " : "
  };
  const std::vector<Case> cases = {
      {json_response(400, R"({"code":400,"error_code":"invalid_credentials"})"),
       {},
       "Identifiants invalides"},
      {text_response(500, "upstream exploded"), {}, "Erreur serveur (500): upstream exploded"},
      {json_response(200, "<html>"), {}, "Erreur parsing auth : "},
      {json_response(200, R"({"access_token":"at1","refresh_token":"rt1"})"),
       {},
       "Erreur parsing auth : "},
      {json_response(200, grant_body("at1", "rt1")), json_response(200, "[]"),
       "Utilisateur introuvable dans la base"},
      {json_response(200, grant_body("at1", "rt1")),
       json_response(
           200,
           R"([{"id":"user-1","email":"ana@corvane.test","full_name":null,"role":"employee"}])"),
       "Erreur parsing user : "},
      {json_response(200, grant_body("at1", "rt1")),
       json_response(401, R"({"code":"PGRST301","message":"JWT expired"})"),
       "Erreur parsing user : "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    route(kPasswordGrant, c.grant);
    route(kUsers, c.users);
    const auto result = login(services, "ana@corvane.test", "pw");
    ASSERT_FALSE(result.has_value());
    if (c.error.ends_with(" : ")) {
      EXPECT_THAT(result.error(), StartsWith(c.error));
      EXPECT_GT(result.error().size(), c.error.size());
    } else {
      EXPECT_EQ(result.error(), c.error);
    }
    EXPECT_EQ(tokens->get_valid_token().kind, TokenOutcomeKind::NotSignedIn);
    EXPECT_EQ(store.size(), 0u);
    EXPECT_FALSE(vault->read_last_email().has_value());
  }
}

TEST_F(AuthFixture, LoginWithoutAnAnswerIsANetworkError) {
  BackendConfig nowhere = backend;
  {
    ScriptedServer gone{[](const RecordedRequest&) { return ScriptedResponse{}; }};
    nowhere.origin = gone.origin();
  }
  AuthServices offline{nowhere, tokens, vault, captured.log()};
  const auto result = login(offline, "ana@corvane.test", "pw");
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error(), StartsWith("Erreur réseau : "));
}

TEST_F(AuthFixture, LoginSucceedsWhenTheCredentialsCannotBeStored) {
  route(kPasswordGrant, json_response(200, grant_body("at1", "rt1")));
  route(kUsers, json_response(200, kAnaRow));
  store.fail_with(platform::SecretStoreError{platform::SecretStoreFailure::NoAccess,
                                             "Couldn't access platform secure storage: no bus"});
  const auto session = login(services, "ana@corvane.test", "pw");
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ((*session)["expires_in"], 1800);
  EXPECT_THAT(captured.lines(),
              ElementsAre(StartsWith("INFO token: Tokens set, expires in 1800s"),
                          "WARN auth: Could not persist password for silent re-auth: Keyring save "
                          "error (pwd): Couldn't access platform secure storage: no bus",
                          "WARN auth: Could not persist refresh_token: Keyring save error (rt): "
                          "Couldn't access platform secure storage: no bus"));
}

TEST_F(AuthFixture, LogoutEndsTheSessionWhateverTheAnswer) {
  route(kPasswordGrant, json_response(200, grant_body("at1", "rt1")));
  route(kUsers, json_response(200, kAnaRow));
  route("/auth/v1/logout", text_response(500, "down"));
  ASSERT_TRUE(login(services, "ana@corvane.test", "pw").has_value());

  EXPECT_EQ(logout(services, "at-from-ui").value(), nullptr);
  const auto last = server.requests().back();
  EXPECT_EQ(last.method, "POST");
  EXPECT_EQ(last.target, "/auth/v1/logout");
  EXPECT_EQ(last.header("Authorization"), "Bearer at-from-ui");
  EXPECT_EQ(last.header("Content-Length"), "0");
  EXPECT_EQ(tokens->get_valid_token().kind, TokenOutcomeKind::NotSignedIn);
  // The stored credentials stay until clear_credentials.
  EXPECT_EQ(stored_refresh_token(), "rt1");

  tokens->set_tokens("a", "r", 3600, "user-1", "ana@corvane.test");
  AuthServices offline{BackendConfig{"http://127.0.0.1:1", "k"}, tokens, vault, captured.log()};
  EXPECT_EQ(logout(offline, "a").value(), nullptr);
  EXPECT_EQ(tokens->get_valid_token().kind, TokenOutcomeKind::NotSignedIn);
}

TEST_F(AuthFixture, VerifyAdminPinAnswers) {
  struct Case {
    ScriptedResponse answer;
    std::optional<bool> result;
    std::string error;  // a prefix
  };
  const std::vector<Case> cases = {
      {json_response(200, "true"), true, ""},
      {json_response(200, " false\n"), false, ""},
      {json_response(200, "null"), std::nullopt, "Erreur parsing PIN response : "},
      {json_response(200, R"("true")"), std::nullopt, "Erreur parsing PIN response : "},
      {json_response(200, "1"), std::nullopt, "Erreur parsing PIN response : "},
      {json_response(401, R"({"code":"PGRST301","message":"JWT expired"})"), std::nullopt,
       R"(Erreur vérification PIN : {"code":"PGRST301","message":"JWT expired"})"},
  };
  for (const auto& c : cases) {
    route("/rest/v1/rpc/verify_admin_pin", c.answer);
    const auto result = verify_admin_pin(services, "ui-token", "123456");
    if (c.result) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(*result, *c.result);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_THAT(result.error(), StartsWith(c.error));
    }
  }
  const auto request = server.requests().back();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.body, R"({"p_pin":"123456"})");
  EXPECT_EQ(request.header("Authorization"), "Bearer ui-token");
  EXPECT_EQ(request.header("Content-Type"), "application/json");

  // Signed in with a fresh token: the token manager's token is used.
  route("/rest/v1/rpc/verify_admin_pin", json_response(200, "true"));
  tokens->set_tokens("held-token", "rt", 3600, "user-1", "ana@corvane.test");
  ASSERT_TRUE(verify_admin_pin(services, "ui-token", "123456").has_value());
  EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer held-token");
}

}  // namespace
}  // namespace corvane::testing
