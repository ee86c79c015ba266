// The window's page exists only while someone may look at it: none with "--autostart" until the
// window is first shown, and none once the window has stayed hidden for the (shortened) release
// delay; showing the window builds it anew and the page restores its screen from the core.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "desktop/desktop_fixture.h"
#include "desktop/stand_in_accounts.h"
#include "desktop/tray_reader.h"
#include "support/fault_proxy.h"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

// The agent's WebKit processes still running (its window process's children), by their command
// names ("WebKitWebProces", "WebKitNetworkP", cut to 15 characters by the kernel).
std::map<pid_t, std::string> web_helper_pids(pid_t agent) {
  struct Process {
    pid_t parent;
    std::string comm;
  };
  std::map<pid_t, Process> processes;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    char state = 0;
    pid_t parent = 0;
    std::istringstream rest(stat.substr(close + 2));
    rest >> state >> parent;
    if (state == 'Z') continue;
    processes[std::atoi(stat.c_str())] = {parent, stat.substr(open + 1, close - open - 1)};
  }
  const auto descends_from_agent = [&](pid_t pid) {
    for (int depth = 0; depth < 8 && pid > 1; ++depth) {
      const auto found = processes.find(pid);
      if (found == processes.end()) return false;
      pid = found->second.parent;
      if (pid == agent) return true;
    }
    return false;
  };
  std::map<pid_t, std::string> found;
  for (const auto& [pid, process] : processes) {
    if (process.comm.starts_with("WebKit") && descends_from_agent(pid)) found[pid] = process.comm;
  }
  return found;
}

std::vector<std::string> web_helpers(pid_t agent) {
  std::vector<std::string> names;
  for (const auto& [pid, name] : web_helper_pids(agent))
    names.push_back(name);
  std::ranges::sort(names);
  return names;
}

pid_t web_process(pid_t agent) {
  for (const auto& [pid, name] : web_helper_pids(agent)) {
    if (name.starts_with("WebKitWebProc")) return pid;
  }
  return 0;
}

bool has_web_process(pid_t agent) {
  return web_process(agent) != 0;
}

class PageLifetimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TestDesktop::get().ready()) GTEST_SKIP() << TestDesktop::get().skip_reason();
  }

  std::vector<std::string> agent_env(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> env{"CORVANE_TEST_PAGE_TEXT=" + page_file().string(),
                                 "CORVANE_TEST_PAGE_RELEASE_MS=2500"};
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }
  std::filesystem::path page_file() const { return dir.path() / "page.txt"; }
  std::string page_text() const { return read_file(page_file()); }
  bool shows(const std::string& text, std::chrono::seconds timeout = 60s) const {
    return wait_until([&] { return page_text().find(text) != std::string::npos; }, timeout);
  }

  std::string visible_window(const ChildProcess& agent) const {
    return TestDesktop::get().x("xdotool search --onlyvisible --pid " +
                                std::to_string(agent.pid()) + " --name '^Corvane Duzorirod$'");
  }
  std::string tray_item() const {
    std::string found;
    wait_until(
        [&] {
          for (const auto& item : tray.items()) {
            if (tray.item_property(item, "Id") == "main-tray") found = item;
          }
          return !found.empty();
        },
        30s);
    return found;
  }
  void show_from_tray(const ChildProcess& agent) const {
    const auto item = tray_item();
    ASSERT_FALSE(item.empty()) << "no tray item";
    int show = -1;
    for (const auto& entry : tray.menu(item)) {
      if (entry.label == "Afficher l'application") show = entry.id;
    }
    ASSERT_TRUE(tray.click(item, show));
    ASSERT_TRUE(wait_until([&] { return !visible_window(agent).empty(); }, 20s));
  }
  void close_window(const ChildProcess& agent) const {
    const auto window = visible_window(agent);
    TestDesktop::get().x("xdotool windowactivate --sync " + window +
                         " key --clearmodifiers alt+F4");
    ASSERT_TRUE(wait_until([&] { return visible_window(agent).empty(); }, 20s));
  }
  // Hidden past the release delay: the page and both of WebKit's processes are gone.
  void expect_released(const ChildProcess& agent) const {
    EXPECT_TRUE(wait_until([&] { return web_helpers(agent.pid()).empty(); }, 40s))
        << ::testing::PrintToString(web_helpers(agent.pid()));
    EXPECT_TRUE(wait_until([&] { return page_text().empty(); }, 10s)) << page_text();
    EXPECT_NE(run.log().find("[shell] Hidden window: web view released"), std::string::npos)
        << run.log();
  }

  TempDir dir;
  AgentRun run{dir.path()};
  TrayReader tray;
};

// The web process of a shown window ends (a crash, the system short of memory): the page comes
// back by itself once, then the window offers "Recharger"; the agent, whose resident process
// records, never notices.
TEST_F(PageLifetimeTest, AKilledWebProcessIsReplacedAndThenOffersToReload) {
  auto agent = run.start({}, agent_env());
  ASSERT_TRUE(shows("Courriel")) << page_text() << run.console();
  const pid_t first = web_process(agent->pid());
  ASSERT_NE(first, 0);
  ::kill(first, SIGKILL);
  ASSERT_TRUE(wait_until(
      [&] {
        return run.log().find("[shell] Web process crashed; page reloaded") != std::string::npos;
      },
      30s))
      << run.log();
  std::filesystem::remove(page_file());
  const auto reloading = std::chrono::steady_clock::now();
  ASSERT_TRUE(shows("Courriel", 30s)) << page_text() << run.console();
  ::testing::Test::RecordProperty(
      "page_back_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - reloading)
                                           .count()));

  ASSERT_TRUE(wait_until(
      [&] {
        const pid_t next = web_process(agent->pid());
        return next != 0 && next != first;
      },
      30s));
  ::kill(web_process(agent->pid()), SIGKILL);
  ASSERT_TRUE(shows("Recharger", 30s)) << page_text() << run.log();
  EXPECT_NE(run.log().find("Web process crashed again"), std::string::npos) << run.log();
  EXPECT_TRUE(agent->running());
}

TEST_F(PageLifetimeTest, AutostartHasNoWebProcessUntilShownAndReleasesItWhenHidden) {
  auto agent = run.start({"--autostart"}, agent_env());
  ASSERT_TRUE(wait_until([&] {
    return run.log().find("Agent started successfully") != std::string::npos;
  })) << run.console();
  // What the watcher holds and what the agent said, to tell a registration that never came from
  // one that came for an item this reader cannot read.
  ASSERT_FALSE(tray_item().empty())
      << ::testing::PrintToString(tray.items()) << run.console() << run.log();
  // Longer than the release delay: nothing of WebKit starts on its own.
  std::this_thread::sleep_for(4s);
  EXPECT_EQ(web_helpers(agent->pid()), std::vector<std::string>{});

  show_from_tray(*agent);
  EXPECT_TRUE(has_web_process(agent->pid()));
  ASSERT_TRUE(shows("Courriel")) << page_text() << run.console();

  close_window(*agent);
  expect_released(*agent);
  EXPECT_TRUE(agent->running());

  // Shown again: a new page, the same screen.
  show_from_tray(*agent);
  EXPECT_TRUE(has_web_process(agent->pid()));
  EXPECT_TRUE(shows("Courriel")) << page_text();
  // Shown, it stays however long it is shown.
  std::this_thread::sleep_for(4s);
  EXPECT_TRUE(has_web_process(agent->pid()));
}

// Against the backend stand-in (scripts/test exports its settings): an employee who has signed
// in and consented, recording.
class PageRestoreTest : public PageLifetimeTest {
 protected:
  void SetUp() override {
    PageLifetimeTest::SetUp();
    if (IsSkipped()) return;
    if (std::getenv("DEVSTACK_ORIGIN") == nullptr) {
      GTEST_SKIP() << "backend stand-in not running (DEVSTACK_ORIGIN unset)";
    }
    email = unique_email("page");
    user_id = create_employee(email, password, "Employé du bureau");
    ASSERT_EQ(user_id.size(), 36u) << user_id;
    // Consent already given: the sign-in leads straight to the tracking screen.
    const auto consent =
        sql("insert into monitoring_consents (user_id, policy_version_id, signature_image_url) "
            "select $q$" +
            user_id +
            "$q$, current_version_id, $q$data:image/png;base64,AA==$q$ from monitoring_policies "
            "where document_type = $q$consent_form$q$ returning id");
    ASSERT_EQ(consent.size(), 36u) << consent;
  }

  static std::string sql(const std::string& statement) { return stand_in_sql(statement); }
  void sign_in_from_tray(const ChildProcess& agent) const {
    show_from_tray(agent);
    ASSERT_TRUE(shows("Courriel")) << page_text() << run.console();
    // The e-mail field has the focus; the employee types and presses Enter.
    const auto window = visible_window(agent);
    TestDesktop::get().x("xdotool windowactivate --sync " + window + " type --delay 20 '" + email +
                         "'");
    TestDesktop::get().x("xdotool key --clearmodifiers Tab type --delay 20 '" + password + "'");
    TestDesktop::get().x("xdotool key --clearmodifiers Return");
    ASSERT_TRUE(shows("Surveillance active", 90s)) << page_text() << run.log();
  }
  std::string open_sessions() const {
    return sql("select string_agg(id::text, $q$,$q$) from work_sessions where user_id = $q$" +
               user_id + "$q$ and ended_at is null");
  }
  // The elapsed time the tracking screen shows, in seconds; -1 when it shows none.
  int shown_elapsed() const {
    static const std::regex clock(R"((\d{2,}):(\d{2}):(\d{2}))");
    const auto text = page_text();
    std::smatch m;
    if (!std::regex_search(text, m, clock)) return -1;
    return std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stoi(m[3]);
  }

  const std::string password = "Bureau-2024!";
  std::string email;
  std::string user_id;
};

TEST_F(PageRestoreTest, ShownAgainAfterTheReleaseTheTrackingScreenKeepsTheRunningSession) {
  auto agent = run.start(
      {"--autostart"},
      agent_env({"CORVANE_TEST_BACKEND_ORIGIN=" + std::string(std::getenv("DEVSTACK_ORIGIN")),
                 "CORVANE_TEST_SYNCER_MS=2000"}));
  sign_in_from_tray(*agent);
  std::string session;
  ASSERT_TRUE(wait_until([&] { return (session = open_sessions()).size() == 36; }, 90s))
      << run.log();
  int before = -1;
  ASSERT_TRUE(wait_until([&] { return (before = shown_elapsed()) >= 1; }, 30s)) << page_text();

  close_window(*agent);
  expect_released(*agent);

  show_from_tray(*agent);
  ASSERT_TRUE(shows("Surveillance active", 90s)) << page_text() << run.log();
  int after = -1;
  ASSERT_TRUE(wait_until([&] { return (after = shown_elapsed()) > 0; }, 30s)) << page_text();
  // The same session goes on: its time kept counting while no page was there.
  EXPECT_GE(after, before + 2) << page_text();
  EXPECT_EQ(open_sessions(), session);
  EXPECT_EQ(page_text().find("Courriel"), std::string::npos) << "restored without a new sign-in";
}

// The web process of the shown tracking screen is killed: the page comes back by itself, asks the
// core again and shows the same running session, whose recording never stopped (it lives in the
// resident process).
TEST_F(PageRestoreTest, AKilledWebProcessGivesTheTrackingScreenBackAndTheSessionGoesOn) {
  auto agent = run.start(
      {"--autostart"},
      agent_env({"CORVANE_TEST_BACKEND_ORIGIN=" + std::string(std::getenv("DEVSTACK_ORIGIN")),
                 "CORVANE_TEST_SYNCER_MS=1000"}));
  sign_in_from_tray(*agent);
  std::string session;
  ASSERT_TRUE(wait_until([&] { return (session = open_sessions()).size() == 36; }, 90s))
      << run.log();
  int before = -1;
  ASSERT_TRUE(wait_until([&] { return (before = shown_elapsed()) >= 1; }, 30s)) << page_text();
  const pid_t first = web_process(agent->pid());
  ASSERT_NE(first, 0);

  ::kill(first, SIGKILL);
  const auto killed = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_until(
      [&] {
        return run.log().find("[shell] Web process crashed; page reloaded") != std::string::npos;
      },
      30s))
      << run.log();
  // What the probe writes from here on is the new page's.
  std::filesystem::remove(page_file());
  int after = -1;
  ASSERT_TRUE(wait_until([&] { return (after = shown_elapsed()) > 0; }, 30s))
      << page_text() << run.log();
  // Reported, not asserted (a loaded machine takes longer): from the kill to a page that has asked
  // the core for its state and shows the running session's time.
  ::testing::Test::RecordProperty(
      "page_back_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - killed)
                                           .count()));
  EXPECT_NE(page_text().find("Surveillance active"), std::string::npos) << page_text();
  EXPECT_EQ(page_text().find("Courriel"), std::string::npos) << "restored without a new sign-in";
  EXPECT_GE(after, before) << page_text();
  EXPECT_EQ(open_sessions(), session) << "the same session, still open";
  EXPECT_TRUE(agent->running());
  const auto log = run.log();
  const auto created = log.find("Created new session ");
  EXPECT_NE(created, std::string::npos);
  EXPECT_EQ(log.find("Created new session ", created + 1), std::string::npos)
      << "the reloaded page started another session\n"
      << log;
}

// The employee's sign-in is revoked and their password changed elsewhere while no page exists: the
// core says "auth-expired" and goes on recording; the next page shows the tracking screen with
// "Session expirée", as a page that had stayed would, not the sign-in screen.
TEST_F(PageRestoreTest, AnAuthExpiredWhileReleasedIsShownOnTheNextShow) {
  FaultProxy proxy{loopback_port(std::getenv("DEVSTACK_ORIGIN")),
                   [](const ProxiedRequest&) { return FaultPlan{}; }};
  auto agent =
      run.start({"--autostart"},
                agent_env({"CORVANE_TEST_BACKEND_ORIGIN=" + proxy.origin(),
                           "CORVANE_TEST_SYNCER_MS=1000", "CORVANE_TEST_HEARTBEAT_MS=1000"}));
  sign_in_from_tray(*agent);
  int before = -1;
  ASSERT_TRUE(wait_until([&] { return (before = shown_elapsed()) >= 1; }, 30s)) << page_text();
  close_window(*agent);
  expect_released(*agent);

  sql("update auth.refresh_tokens set revoked = true where user_id = $q$" + user_id + "$q$");
  sql("update auth.users set encrypted_password = extensions.crypt($q$changed-elsewhere$q$, "
      "extensions.gen_salt($q$bf$q$, 6)) where id = $q$" +
      user_id + "$q$");
  // The access token stays valid for an hour: the data calls are refused as an expired token's
  // are, which makes the core refresh, meet the revoked token, then the changed password.
  proxy.set_policy([](const ProxiedRequest& request) {
    if (!request.target.starts_with("/rest/")) return FaultPlan{};
    return FaultPlan::answer(401, R"({"code":"PGRST301","message":"JWT expired"})");
  });
  const auto identity = run.data_folder() / "last_identity.json";
  ASSERT_TRUE(wait_until([&] { return !std::filesystem::exists(identity); }, 60s)) << run.log();
  EXPECT_TRUE(web_helpers(agent->pid()).empty());

  show_from_tray(*agent);
  ASSERT_TRUE(shows("Session expirée", 90s)) << page_text() << run.log();
  EXPECT_NE(page_text().find("Token expiré"), std::string::npos) << page_text();
  EXPECT_EQ(page_text().find("Courriel"), std::string::npos) << page_text();
  int after = -1;
  EXPECT_TRUE(wait_until([&] { return (after = shown_elapsed()) >= before + 2; }, 30s))
      << page_text();
  screenshot_main_window("15-expired-after-release");
}

}  // namespace
}  // namespace corvane::testing
