#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/headless_process.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

// The headless agent serves the eleven commands with their argument names: a call missing its
// first argument is refused naming it, and the argument-less ones answer.
TEST(AuthCommandRegistration, HeadlessAgentServesTheCommands) {
  const std::vector<std::pair<std::string, std::string>> first_arg = {
      {"login", "email"},
      {"refresh_session", "refreshToken"},
      {"logout", "accessToken"},
      {"verify_admin_pin", "accessToken"},
      {"save_credentials", "email"},
      {"clear_credentials", "email"},
      {"get_active_policy", "accessToken"},
      {"check_consent", "accessToken"},
      {"submit_consent", "accessToken"},
  };
  std::string input;
  int id = 0;
  for (const auto& [cmd, arg] : first_arg) {
    input +=
        nlohmann::json({{"id", ++id}, {"cmd", cmd}, {"args", nlohmann::json::object()}}).dump() +
        "\n";
  }
  input += std::string(R"({"id":100,"cmd":"load_credentials","args":{}})") + "\n";
  input += std::string(R"({"id":101,"cmd":"has_stored_password","args":{}})") + "\n";

  testing::TempDir home;
  const auto result = testing::run_headless(home.path(), input);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  std::map<int, nlohmann::json> answers;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    const auto answer = nlohmann::json::parse(line);
    if (answer.contains("id")) answers[answer["id"].get<int>()] = answer;
  }
  id = 0;
  for (const auto& [cmd, arg] : first_arg) {
    const auto& answer = answers[++id];
    ASSERT_TRUE(answer.contains("err")) << cmd;
    EXPECT_EQ(answer["err"], "invalid args for command " + cmd + ": missing required key " + arg);
  }
  EXPECT_EQ(answers[100]["ok"], nullptr);
  EXPECT_TRUE(answers[100].contains("ok"));
  EXPECT_EQ(answers[101]["ok"], false);
}

}  // namespace
}  // namespace corvane
