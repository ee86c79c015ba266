// The desktop agent as a user meets it, under Xvfb with a window manager and a StatusNotifier
// watcher: single instance, start with the session, the tray menu, closing, ending.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>

#include "desktop/desktop_fixture.h"
#include "desktop/tray_reader.h"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

class DesktopShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TestDesktop::get().ready()) GTEST_SKIP() << TestDesktop::get().skip_reason();
  }

  // Ids of the agent's mapped windows titled like the main window.
  std::string visible_windows(const ChildProcess& agent) const {
    return TestDesktop::get().x("xdotool search --onlyvisible --pid " +
                                std::to_string(agent.pid()) + " --name '^Corvane Duzorirod$'");
  }
  bool started(const AgentRun& run) const {
    return wait_until([&] { return contains(run.log(), "Agent started successfully"); });
  }
  std::string tray_item(const ChildProcess& agent) const {
    std::string found;
    wait_until(
        [&] {
          for (const auto& item : tray.items()) {
            if (tray.item_property(item, "Id") == "main-tray") {
              found = item;
              return true;
            }
          }
          return false;
        },
        30s);
    (void)agent;
    return found;
  }
  void close_with_keyboard(const std::string& window) const {
    TestDesktop::get().x("xdotool windowactivate --sync " + window +
                         " key --clearmodifiers alt+F4");
  }
  static bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }
  static std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
      ++n;
    return n;
  }
  static int entry_id(const std::vector<TrayEntry>& menu, const std::string& label) {
    for (const auto& e : menu) {
      if (e.label == label) return e.id;
    }
    return -1;
  }

  TempDir dir;
  AgentRun run{dir.path()};
  TrayReader tray;
};

TEST_F(DesktopShellTest, SecondLaunchShowsTheRunningWindowAndEndsBeforeStartUp) {
  auto first = run.start();
  ASSERT_TRUE(started(run)) << run.console();
  ASSERT_TRUE(wait_until([&] { return !visible_windows(*first).empty(); }));
  const std::string window = visible_windows(*first);

  close_with_keyboard(window);
  ASSERT_TRUE(wait_until([&] { return visible_windows(*first).empty(); }, 20s));
  EXPECT_TRUE(first->running()) << "closing the window must only hide it";

  auto second = run.start();
  EXPECT_EQ(second->wait_exit(30s), 0);
  EXPECT_TRUE(wait_until([&] { return visible_windows(*first) == window; }, 20s));
  EXPECT_EQ(count(run.log(), "Corvane Duzorirod agent starting..."), 1u) << run.log();
  EXPECT_TRUE(first->running());

  first->signal(SIGTERM);
  EXPECT_EQ(first->wait_exit(30s), 0);
}

TEST_F(DesktopShellTest, WithoutSessionBusTheLockKeepsOneInstance) {
  const std::vector<std::string> no_bus{"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"};
  auto first = run.start({"--autostart"}, no_bus);
  ASSERT_TRUE(started(run)) << run.console();
  auto second = run.start({}, no_bus);
  EXPECT_EQ(second->wait_exit(30s), 0);
  EXPECT_EQ(count(run.log(), "Corvane Duzorirod agent starting..."), 1u) << run.log();
  EXPECT_TRUE(first->running());
}

TEST_F(DesktopShellTest, AutostartStaysHiddenWithTheTrayItemAndWritesTheLogonEntry) {
  auto agent = run.start({"--autostart"});
  ASSERT_TRUE(started(run)) << run.console();
  const auto item = tray_item(*agent);
  ASSERT_FALSE(item.empty()) << "no tray item registered";
  EXPECT_TRUE(visible_windows(*agent).empty());
  EXPECT_EQ(tray.item_property(item, "Title"), "Corvane Duzorirod");
  EXPECT_EQ(tray.item_property(item, "IconName"), CORVANE_APP_ID);
  const auto log = run.log();
  EXPECT_LT(log.find("Corvane Duzorirod agent starting..."),
            log.find("Agent started successfully"));

  const auto entry =
      read_file(run.config() / "autostart" / (std::string(CORVANE_APP_ID) + ".desktop"));
  EXPECT_TRUE(contains(entry, "Exec=\"" + std::string(CORVANE_AGENT_BIN) + "\" --autostart"))
      << entry;
}

TEST_F(DesktopShellTest, TrayMenuHasItsSixEntriesAndShowAndQuitWork) {
  auto agent = run.start({"--autostart"});
  ASSERT_TRUE(started(run)) << run.console();
  const auto item = tray_item(*agent);
  ASSERT_FALSE(item.empty());

  const auto menu = tray.menu(item);
  ASSERT_EQ(menu.size(), 6u);
  const std::vector<std::tuple<std::string, bool, bool>> expected{
      {"Corvane Duzorirod", false, false},
      {"Surveillance active", false, false},
      {"", true, true},
      {"Afficher l'application", true, false},
      {"", true, true},
      {"Quitter", true, false}};
  for (std::size_t i = 0; i < menu.size(); ++i) {
    const auto& [label, enabled, separator] = expected[i];
    EXPECT_EQ(menu[i].separator, separator) << i;
    if (separator) continue;
    EXPECT_EQ(menu[i].label, label) << i;
    EXPECT_EQ(menu[i].enabled, enabled) << label;
  }

  // The labels do nothing.
  tray.click(item, entry_id(menu, "Surveillance active"));
  tray.click(item, entry_id(menu, "Corvane Duzorirod"));
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(visible_windows(*agent).empty());
  EXPECT_TRUE(agent->running());

  ASSERT_TRUE(tray.click(item, entry_id(menu, "Afficher l'application")));
  ASSERT_TRUE(wait_until([&] { return !visible_windows(*agent).empty(); }, 20s));
  const std::string window = visible_windows(*agent);
  EXPECT_TRUE(
      wait_until([&] { return TestDesktop::get().x("xdotool getactivewindow") == window; }, 10s))
      << "the shown window gets the focus";

  // The host's activation gesture brings a closed window back too.
  close_with_keyboard(window);
  ASSERT_TRUE(wait_until([&] { return visible_windows(*agent).empty(); }, 20s));
  ASSERT_TRUE(tray.secondary_activate(item));
  EXPECT_TRUE(wait_until([&] { return visible_windows(*agent) == window; }, 20s));

  ASSERT_TRUE(tray.click(item, entry_id(menu, "Quitter")));
  EXPECT_EQ(agent->wait_exit(30s), 0);
  const auto log = run.log();
  EXPECT_TRUE(contains(log, "[exit] Agent shutting down")) << log;
  EXPECT_FALSE(contains(log, "enqueued for close on exit")) << "no session was open";
}

TEST_F(DesktopShellTest, SigtermEndsThroughTheExitHandler) {
  auto agent = run.start();
  ASSERT_TRUE(started(run)) << run.console();
  agent->signal(SIGTERM);
  EXPECT_EQ(agent->wait_exit(30s), 0);
  const auto log = run.log();
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(log.ends_with("[exit] Agent shutting down\n")) << log;
}

TEST_F(DesktopShellTest, AnOutboxThatIsNoDatabaseStopsStartUpWithADialog) {
  std::filesystem::create_directories(run.data_folder());
  std::ofstream(run.data_folder() / "outbox.db") << std::string(4096, 'x');
  auto agent = run.start();
  ASSERT_TRUE(wait_until([&] { return contains(run.console(), "Failed to init outbox DB: "); }))
      << run.console();
  EXPECT_FALSE(contains(run.log(), "Agent started successfully"));
  // The message is shown to the user, whose dismissal ends the process.
  std::string dialog;
  ASSERT_TRUE(wait_until(
      [&] {
        dialog = visible_windows(*agent);
        return !dialog.empty();
      },
      20s));
  // A dialog can be mapped before it takes keys: a Return sent then is lost, so it is sent again
  // until the process has ended.
  std::optional<int> code;
  for (int attempt = 0; attempt < 30 && !code; ++attempt) {
    TestDesktop::get().x("xdotool windowactivate --sync " + dialog + " key Return");
    code = agent->wait_exit(2s);
  }
  EXPECT_EQ(code, 1);
}

}  // namespace
}  // namespace corvane::testing
