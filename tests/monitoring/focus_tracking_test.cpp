#include "monitoring/focus_tracking.h"

#include "monitoring_fixture.h"

namespace corvane::testing {
namespace {

struct FocusTest : MonitoringFixture {
  void SetUp() override { begin_session(); }
  void show(std::string app_name, std::string title) {
    sim.sim.foreground.set(platform::ForegroundApp{std::move(app_name), std::move(title)});
  }
  // Polls every 5 s for `d`.
  void poll_for(seconds d) {
    for (auto t = 0s; t < d; t += 5s) {
      advance(5s);
      focus_tracker_tick(app);
    }
  }
};

TEST(PrivateWindow, PasswordManagersAndPrivateBrowsingInAnyCase) {
  struct Case {
    const char* app;
    const char* title;
    bool is_private;
  };
  const Case cases[] = {
      {"KeePassXC", "Database.kdbx", true},
      {"keepass.exe", "", true},
      {"\u212AEEPASS", "", true},  // Kelvin sign, lower-cased to "k"
      {"1Password", "Vault", true},
      {"firefox-esr", "Bank — Mozilla Firefox Private Browsing", true},
      {"msedge.exe", "News - [InPrivate] - Microsoft Edge", true},
      {"chromium", "New Tab - Chromium (INCOGNITO)", true},
      {"chromium", "Incognito – ÉTÉ", true},
      {"firefox-esr", "Privacy policy - Mozilla Firefox", false},
      {"chromium", "Inbox - Mail", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_private_window(c.app, c.title), c.is_private) << c.app << " / " << c.title;
  }
}

TEST_F(FocusTest, ATitleChangeSplitsANormalWindowsRecordWithTheTitleItStartedWith) {
  show("chromium", "Inbox - Mail");
  focus_tracker_tick(app);
  poll_for(20s);
  show("chromium", "Calendar");
  poll_for(10s);
  show("code", "main.cpp");
  poll_for(5s);

  const auto events = queued("activity_events", "app_focus");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["window_title"], "Inbox - Mail");
  EXPECT_EQ(events[0]["duration_seconds"], 25);
  EXPECT_EQ(events[1]["window_title"], "Calendar");
  EXPECT_EQ(events[1]["duration_seconds"], 10);
  EXPECT_EQ(events[0]["ended_at"], events[1]["started_at"]);
  EXPECT_EQ(events[1]["app_name"], "chromium");
  EXPECT_EQ(ctx.active_seconds.load(), 35u);
  EXPECT_EQ(app.window_tracker->current.get()->app_name, "code");
}

TEST_F(FocusTest, PrivateWindowsWithholdTheirTitleAndTabChangesDoNotSplitThem) {
  show("msedge.exe", "Bank - [InPrivate] - Microsoft Edge");
  focus_tracker_tick(app);
  poll_for(10s);
  show("msedge.exe", "Mail - [InPrivate] - Microsoft Edge");
  poll_for(10s);
  show("KeePassXC", "Passwords.kdbx");
  poll_for(10s);
  show("KeePassXC", "Passwords.kdbx - Edit entry");
  poll_for(10s);
  show("code", "main.cpp");
  poll_for(5s);

  const auto events = queued("activity_events", "app_focus");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["app_name"], "msedge.exe");
  EXPECT_EQ(events[0]["duration_seconds"], 25);  // up to the poll that saw KeePassXC
  EXPECT_TRUE(events[0]["window_title"].is_null());
  EXPECT_EQ(events[1]["app_name"], "KeePassXC");
  EXPECT_EQ(events[1]["duration_seconds"], 20);
  EXPECT_TRUE(events[1]["window_title"].is_null());
}

TEST_F(FocusTest, WithoutTitlesARecordIsOneApplicationsStretchAndSendsNoTitle) {
  app.window_tracker->record_window_titles = false;
  show("chromium", "Inbox - Mail");
  focus_tracker_tick(app);
  poll_for(10s);
  show("chromium", "Calendar");
  poll_for(10s);
  show("code", "main.cpp");
  poll_for(5s);
  EXPECT_EQ(app.window_tracker->current.get()->window_title, "");  // not even kept in memory

  // Switched off while a record with a title is open: that record goes without it too, and
  // switched back on, the next records carry their titles again.
  app.window_tracker->record_window_titles = true;
  show("excel.exe", "Budget.xlsx");
  poll_for(5s);
  show("excel.exe", "Budget.xlsx - saved");
  poll_for(5s);
  app.window_tracker->record_window_titles = false;
  advance(5s);
  close_focus(*app.window_tracker, sim.clock);

  const auto events = queued("activity_events", "app_focus");
  ASSERT_EQ(events.size(), 4u);
  const std::pair<const char*, int> expected[] = {
      {"chromium", 25}, {"code", 5}, {"excel.exe", 5}, {"excel.exe", 5}};
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i]["app_name"], expected[i].first) << i;
    EXPECT_EQ(events[i]["duration_seconds"], expected[i].second) << i;
  }
  EXPECT_TRUE(events[0]["window_title"].is_null());
  EXPECT_TRUE(events[1]["window_title"].is_null());
  EXPECT_EQ(events[2]["window_title"], "Budget.xlsx");
  EXPECT_TRUE(events[3]["window_title"].is_null());
  EXPECT_EQ(ctx.active_seconds.load(), 40u);
}

TEST_F(FocusTest, NothingInTheForegroundOrAnotherSessionEndsTheRecord) {
  show("code", "main.cpp");
  focus_tracker_tick(app);
  advance(5s);
  sim.sim.foreground.set(std::nullopt);
  focus_tracker_tick(app);
  EXPECT_FALSE(app.window_tracker->current.get());

  show("code", "main.cpp");
  advance(5s);
  focus_tracker_tick(app);
  advance(5s);
  ctx.session_id.set("s2");  // a rollover, say
  focus_tracker_tick(app);
  const auto events = queued("activity_events", "app_focus");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["work_session_id"], "s1");
  EXPECT_EQ(app.window_tracker->current.get()->session_id, "s2");
}

TEST_F(FocusTest, ANightAsleepAddsNothingToActiveTime) {
  show("code", "main.cpp");
  focus_tracker_tick(app);
  poll_for(30s);
  const auto last_poll_before_sleep = now();
  sim.clock.suspend(9h);  // the same window is still in front after resume
  focus_tracker_tick(app);
  poll_for(10s);

  const auto events = queued("activity_events", "app_focus");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["ended_at"], format_rfc3339_utc(last_poll_before_sleep));
  EXPECT_EQ(events[0]["duration_seconds"], 30);
  EXPECT_EQ(ctx.active_seconds.load(), 30u);
  EXPECT_EQ(app.window_tracker->current.get()->started_at.wall, now() - 10s);

  // The idle detector noticing first after a sleep closes the record at the suspend as well.
  sim.clock.suspend(9h);
  close_focus(*app.window_tracker, sim.clock);
  EXPECT_EQ(ctx.active_seconds.load(), 40u);
}

TEST_F(FocusTest, StretchesShorterThanASecondAreDropped) {
  show("a", "x");
  focus_tracker_tick(app);
  advance(500ms);
  show("b", "y");
  focus_tracker_tick(app);
  EXPECT_TRUE(queued("activity_events", "app_focus").empty());
  EXPECT_EQ(ctx.active_seconds.load(), 0u);
}

TEST_F(FocusTest, TheLoopEndsWhenTrackingIsClearLeavingTheRecordForStop) {
  show("code", "main.cpp");
  focus_tracker_tick(app);
  app.tracking = false;
  EXPECT_FALSE(focus_tracker_tick(app));
  EXPECT_TRUE(app.window_tracker->current.get());
}

}  // namespace
}  // namespace corvane::testing
