#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/agent_process.h"

namespace corvane::testing {

// Signs the employee in through the headless agent and records their consent to the consent form
// in force, as the interface does; fails the test when a step is refused.
inline void sign_in_and_consent(AgentProcess& agent, const std::string& email,
                                const std::string& password, const std::string& user_id,
                                const std::string& hostname) {
  const auto login = agent.call("login", {{"email", email}, {"password", password}});
  ASSERT_TRUE(login.contains("ok")) << login.dump();
  const std::string token = login["ok"]["access_token"];
  const auto form =
      agent.call("get_active_policy", {{"accessToken", token}, {"policyType", "consent_form"}});
  ASSERT_TRUE(form.contains("ok")) << form.dump();
  const auto consent =
      agent.call("submit_consent", {{"accessToken", token},
                                    {"userId", user_id},
                                    {"policyVersionId", form["ok"]["id"]},
                                    {"signatureData", "data:image/png;base64,iVBORw0KGgo="},
                                    {"hostname", hostname},
                                    {"ipAddress", "10.1.2.3"}});
  ASSERT_TRUE(consent.contains("ok")) << consent.dump();
}

}  // namespace corvane::testing
