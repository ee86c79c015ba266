#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "capture/sound_server.h"
#include "desktop_fixture.h"
#include "support/agent_process.h"
#include "support/headless_process.h"
#include "support/sqlite_query.h"
#include "util/time_format.h"

namespace corvane::testing {

using namespace std::chrono_literals;

constexpr int kThresholdMs = 2000;
// The lock detector's period, at which captures are noticed and idle looked for: shortened, like
// the threshold, so that the test takes seconds.
constexpr auto kLockPeriod = 1s;
// Long enough for one more look of both detectors, whenever it starts.
constexpr auto kOneMoreLook = kLockPeriod + 1s;

// The headless agent on the private desktop, with a sound server of its own ("mic", "speakers"),
// the idle threshold and the lock period shortened, and no input; monitoring from the start.
struct CallOnDesktop : ::testing::Test {
  void SetUp() override {
    if (!DesktopEnvironment::ready()) GTEST_SKIP() << "no private desktop (Xvfb, dbus-daemon)";
  }
  // `policy` is the machine policy file's content, if any; `name` gives the agent a data home of
  // its own, for a test that runs several.
  void start_agent(const std::string& policy = "", const std::string& name = "agent") {
    data_home = home / name;
    std::filesystem::create_directories(data_home);
    std::vector<std::string> env{
        "PULSE_SERVER=" + sound.address(),
        "CORVANE_TEST_IDLE_THRESHOLD_MS=" + std::to_string(kThresholdMs),
        "CORVANE_TEST_LOCK_MS=" + std::to_string(std::chrono::milliseconds(kLockPeriod).count())};
    if (!policy.empty()) {
      const auto file = data_home / "policy.json";
      std::ofstream(file) << policy;
      env.push_back("CORVANE_TEST_POLICY_FILE=" + file.string());
    }
    agent = std::make_unique<AgentProcess>(data_home, std::move(env));
    const auto started = agent->call(
        "start_monitoring",
        {{"accessToken", "offline"}, {"userId", "00000000-0000-4000-8000-000000000000"}});
    ASSERT_TRUE(started.contains("ok")) << started.dump() << read_file(data_home / "stderr.txt");
  }

  std::string log() const { return read_file(agent_data_folder(data_home) / "agent.log"); }
  std::size_t logged(const std::string& text) const {
    const auto all = log();
    std::size_t count = 0;
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
      ++count;
    return count;
  }
  nlohmann::json status() {
    return agent->call("get_agent_status", nlohmann::json::object())["ok"];
  }
  bool in_call() { return status().value("in_call", false); }
  // The queued events of `type`, after the agent has quit (its exit reports what is open).
  nlohmann::json events(const std::string& type) const {
    const auto rows = first_value(
        agent_data_folder(data_home) / "outbox.db",
        "select json_group_array(json(payload)) from outbox where table_name = 'activity_events'"
        " and json_extract(payload, '$.event_type') = '" +
            type + "'");
    return nlohmann::json::parse(rows);
  }
  // Polls until `condition` holds, for as long as a loaded machine may need; the failure names
  // what was awaited and shows the log.
  ::testing::AssertionResult awaits(const std::string& what,
                                    const std::function<bool()>& condition) {
    for (int i = 0; i < 3000; ++i) {
      if (condition()) return ::testing::AssertionSuccess();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (condition()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "waited 30 s for " << what << "\n" << log();
  }
  // The scenario's own length: the employee stays away, or on the call, this long, so that the
  // agent has a period of whole seconds to record (idle starts when it is detected). Not a wait
  // for the agent: what it does is awaited as a state.
  static void scenario_lasts(std::chrono::milliseconds length) {
    std::this_thread::sleep_for(length);
  }
  static UtcTime at(const nlohmann::json& text) {
    return parse_rfc3339(text.get<std::string>()).value().instant;
  }

  PrivateSoundServer sound;
  TempDir home;
  std::filesystem::path data_home;
  std::unique_ptr<AgentProcess> agent;
};

}  // namespace corvane::testing
