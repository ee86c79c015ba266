#include <gmock/gmock.h>

#include "commands/auth_commands.h"
#include "commands/consent_commands.h"
#include "platform/system_clock.h"
#include "stack/stack_fixture.h"

namespace corvane::testing {
namespace {

TEST_F(StackFixture, SubmittedConsentIsFound) {
  const auto user_id = create_employee(fresh_email, fresh_password);
  const auto session = login(services, fresh_email, fresh_password);
  ASSERT_TRUE(session.has_value()) << session.error();
  const std::string token = (*session)["access_token"];

  EXPECT_EQ(check_consent(backend, token, user_id).value(), nullptr);
  const auto form = get_active_policy(backend, token, "consent_form");
  ASSERT_TRUE(form.has_value()) << form.error();
  EXPECT_FALSE((*form)["content"].get<std::string>().empty());
  const auto policy = get_active_policy(backend, token, "policy");
  ASSERT_TRUE(policy.has_value()) << policy.error();
  EXPECT_EQ(get_active_policy(backend, token, "inconnu").error(),
            "Politique 'inconnu' introuvable");

  const auto consent_id =
      submit_consent(backend, platform::system_clock(), token,
                     {user_id, (*form)["id"].get<std::string>(),
                      "data:image/png;base64,iVBORw0KGgo=", "PC de test & co", "10.1.2.3"});
  ASSERT_TRUE(consent_id.has_value()) << consent_id.error();
  ASSERT_FALSE(consent_id->get<std::string>().empty());

  const auto record = check_consent(backend, token, user_id);
  ASSERT_TRUE(record.has_value()) << record.error();
  ASSERT_TRUE(record->is_object());
  EXPECT_EQ((*record)["id"], *consent_id);
  EXPECT_EQ((*record)["policy_version_id"], (*form)["id"]);
  EXPECT_TRUE((*record)["signed_at"].is_string());
}

}  // namespace
}  // namespace corvane::testing
