#include <gmock/gmock.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "backend/backend_config.h"
#include "stack/stack_fixture.h"
#include "support/headless_process.h"

namespace corvane::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The agent process itself, with the backend settings it was built with, signs the demo
// employee in; its log keeps the password and tokens out.
TEST_F(StackFixture, HeadlessAgentSignsInWithItsBuiltInSettings) {
  if (compiled_backend_config().origin != backend.origin ||
      compiled_backend_config().project_key != backend.project_key) {
    GTEST_SKIP() << "this build points at another backend than the running stand-in";
  }
  const auto email = env_or_empty("DEVSTACK_DEMO_EMAIL");
  const auto password = env_or_empty("DEVSTACK_DEMO_PASSWORD");
  const std::string input =
      nlohmann::json(
          {{"id", 1}, {"cmd", "login"}, {"args", {{"email", email}, {"password", password}}}})
          .dump() +
      "\n";
  TempDir home;
  const auto result = run_headless(home.path(), input);
  std::istringstream lines(result.out);
  nlohmann::json answer;
  for (std::string line; std::getline(lines, line);) {
    auto parsed = nlohmann::json::parse(line);
    if (parsed.value("id", 0) == 1) answer = parsed;
  }
  ASSERT_TRUE(answer.contains("ok")) << result.out << result.err;
  EXPECT_EQ(answer["ok"]["user"]["email"], email);

  const std::string log = read_file(agent_data_folder(home.path()) / "agent.log");
  EXPECT_THAT(log, HasSubstr("Tokens set, expires in"));
  for (const std::string& secret : {password, answer["ok"]["access_token"].get<std::string>(),
                                    answer["ok"]["refresh_token"].get<std::string>()}) {
    EXPECT_THAT(log, Not(HasSubstr(secret)));
    EXPECT_THAT(result.err, Not(HasSubstr(secret)));
  }
}

}  // namespace
}  // namespace corvane::testing
