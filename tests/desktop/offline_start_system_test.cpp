// The desktop agent started without network by an employee who signed in and consented on this
// workstation before: it lands on the tracking screen with the offline look and leaves it when
// the backend answers again. The backend is the stand-in behind a proxy of the test's own that
// resets every connection while "the network is down".
#include <gtest/gtest.h>

#include "desktop/desktop_fixture.h"
#include "desktop/stand_in_accounts.h"
#include "desktop/webdriver_client.h"
#include "support/agent_consent.h"
#include "support/agent_process.h"
#include "support/fault_proxy.h"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kOfflineBanner =
    "Hors ligne \u2014 les donn\u00e9es sont conserv\u00e9es sur ce poste";

class OfflineStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto missing = webdriver_stand_in_missing(); !missing.empty())
      GTEST_SKIP() << missing;
    email = unique_email("offline");
    user_id = create_employee(email, password, "Employée nomade");
    ASSERT_EQ(user_id.size(), 36u) << user_id;
  }
  void TearDown() override {
    if (agent_started_) driver_client_->end_session();
  }

  static std::string sql(const std::string& statement) { return stand_in_sql(statement); }

  // An earlier run on this workstation: sign-in and consent (through the headless agent, which
  // keeps its records where the desktop agent does).
  void sign_in_and_consent_earlier() {
    AgentProcess agent(dir / "data", {"CORVANE_TEST_BACKEND_ORIGIN=" + proxy.origin()});
    sign_in_and_consent(agent, email, password, user_id, "POSTE-NOMADE");
    if (HasFatalFailure()) return;
    ASSERT_EQ(agent.quit(), 0);
  }

  void launch() {
    const int port = free_loopback_port();
    driver_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"WebKitWebDriver", "--port=" + std::to_string(port)},
        run.env({"CORVANE_AUTOMATION=1", "CORVANE_TEST_BACKEND_ORIGIN=" + proxy.origin(),
                 "CORVANE_TEST_SYNCER_MS=1000"}),
        dir / "webdriver.log");
    driver_client_ = std::make_unique<WebDriverClient>("http://127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(wait_until([&] { return driver_client_->ready(); }, 20s))
        << read_file(dir / "webdriver.log");
    ASSERT_TRUE(driver_client_->start_session(CORVANE_AGENT_BIN))
        << read_file(dir / "webdriver.log") << run.console();
    agent_started_ = true;
  }

  std::string page_text() {
    const auto text =
        driver_client_->script("return document.body ? document.body.innerText : '';");
    return text.is_string() ? text.get<std::string>() : "";
  }
  bool shows(const std::string& text) { return page_text().find(text) != std::string::npos; }
  std::string timer() {
    const auto text = driver_client_->script(
        "const t = document.querySelector('[role=timer]'); return t ? t.textContent : '';");
    return text.is_string() ? text.get<std::string>() : "";
  }
  static void screenshot(const std::string& name) { screenshot_main_window(name); }

  void network(bool up) {
    proxy.set_policy([up](const ProxiedRequest&) {
      return FaultPlan::with(up ? Fault::PassThrough : Fault::Reset);
    });
  }

  TempDir dir;
  AgentRun run{dir.path()};
  FaultProxy proxy{
      loopback_port(std::getenv("DEVSTACK_ORIGIN") ? std::getenv("DEVSTACK_ORIGIN") : ""),
      [](const ProxiedRequest&) { return FaultPlan{}; }};
  std::unique_ptr<ChildProcess> driver_;
  std::unique_ptr<WebDriverClient> driver_client_;
  bool agent_started_ = false;
  const std::string password = "Nomade-2024!";
  std::string email;
  std::string user_id;
};

TEST_F(OfflineStartTest, LandsOnTrackingOfflineAndLeavesTheOfflineLookWhenTheBackendAnswers) {
  sign_in_and_consent_earlier();
  if (HasFatalFailure()) return;
  network(false);
  launch();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(wait_until([&] { return shows(kOfflineBanner); }, 90s)) << page_text() << run.log();
  EXPECT_TRUE(shows("Surveillance active")) << page_text();
  EXPECT_FALSE(shows("Courriel"));
  EXPECT_EQ(driver_client_->script("return document.querySelectorAll('.tracking-ok').length;"), 1);
  // The elapsed time runs.
  std::string first;
  ASSERT_TRUE(wait_until([&] { return (first = timer()).size() == 8; }, 10s)) << page_text();
  EXPECT_TRUE(wait_until([&] { return timer() != first; }, 10s)) << timer();
  screenshot("10-offline-start");

  // Recording goes into the outbox under the stored employee.
  EXPECT_NE(run.log().find("Created new session "), std::string::npos) << run.log();

  network(true);
  ASSERT_TRUE(wait_until([&] { return !shows(kOfflineBanner) && shows("En ligne"); }, 90s))
      << page_text() << run.log();
  EXPECT_TRUE(shows("Surveillance active"));
  screenshot("11-back-online");
  std::string session;
  EXPECT_TRUE(wait_until(
      [&] {
        session = sql("select count(*) from work_sessions where user_id = $q$" + user_id +
                      "$q$ and ended_at is null");
        return session == "1";
      },
      60s))
      << session << run.log();
}

}  // namespace
}  // namespace corvane::testing
