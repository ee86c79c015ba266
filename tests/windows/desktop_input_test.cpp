// Presence, foreground application and raw input on Wine's X11 desktop, driven by xdotool. Wine
// delivers input only to its own windows, so each test focuses a window of this process first.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <thread>

#include "platform/windows/foreground_apps_win.h"
#include "platform/windows/presence_win.h"
#include "platform/windows/raw_input_win.h"
#include "windows/wine_desktop.h"

namespace corvane::testing {
namespace {

struct DesktopTest : ::testing::Test {
  void SetUp() override {
    if (!has_display()) GTEST_SKIP() << "no X display (run through scripts/test-windows)";
  }
};

TEST_F(DesktopTest, LastInputTimeIsResetByInput) {
  ProbeWindow window(L"Corvane presence probe");
  ASSERT_TRUE(activate_window("Corvane presence probe"));
  platform::WindowsPresence presence;
  EXPECT_FALSE(presence.is_desktop_locked());

  Sleep(1500);
  ASSERT_TRUE(presence.input_idle_ms().has_value());
  ASSERT_GE(*presence.input_idle_ms(), 1000u);
  ASSERT_TRUE(run_host_command("xdotool key shift"));
  EXPECT_TRUE(wait_until([&] { return presence.input_idle_ms().value_or(UINT64_MAX) < 1000; }))
      << presence.input_idle_ms().value_or(UINT64_MAX);
}

TEST_F(DesktopTest, ForegroundIsTheFocusedWindowWithTitleAndExecutable) {
  // A title beyond Latin-1 and a character outside the basic plane survive the round trip.
  ProbeWindow window(L"Corvane foreground probe \u00e9t\u00e9 \u2713 \U0001F600");
  ASSERT_TRUE(activate_window("Corvane foreground probe"));
  platform::WindowsForegroundApps foreground;
  std::optional<platform::ForegroundApp> app;
  ASSERT_TRUE(wait_until([&] {
    app = foreground.foreground_app();
    return app && app->window_title.starts_with("Corvane foreground probe");
  })) << (app ? app->app_name + " / " + app->window_title : "nothing in the foreground");
  EXPECT_EQ(app->app_name, "windows_platform_tests.exe");
  EXPECT_EQ(app->window_title,
            "Corvane foreground probe \xC3\xA9t\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80");
}

// The listener's own hidden window gets the input that goes to a focused window of this process.
TEST_F(DesktopTest, RawInputCountsKeyPressesAndMouseReports) {
  ProbeWindow window(L"Corvane raw input probe");
  ASSERT_TRUE(activate_window("Corvane raw input probe"));

  std::atomic<int> keys{0};
  std::atomic<int> mouse{0};
  platform::RawInputCallbacks callbacks{[&] { ++keys; }, [&] { ++mouse; }};
  platform::WindowsRawInput listener;
  StopSignal stop;
  std::thread thread([&] { listener.run(stop, callbacks); });
  Sleep(500);  // registration done before the input is sent

  // Key presses count, releases do not: five taps are five strokes.
  ASSERT_TRUE(run_host_command("xdotool key --delay 50 a b c d e"));
  EXPECT_TRUE(wait_until([&] { return keys.load() >= 5; })) << keys.load();
  Sleep(300);
  EXPECT_EQ(keys.load(), 5);

  // Relative moves with the pointer over the window are mouse reports; a click is one too.
  const int before = mouse.load();
  ASSERT_TRUE(run_host_command(
      "xdotool mousemove_relative 5 5 sleep 0.05 mousemove_relative -- -5 -5 sleep 0.05 click 1"));
  EXPECT_TRUE(wait_until([&] { return mouse.load() >= before + 3; })) << mouse.load();

  stop.request();
  thread.join();  // a stop ends the message loop
}

TEST_F(DesktopTest, RawInputStopsWhenStoppedBeforeAnyInput) {
  platform::WindowsRawInput listener;
  StopSignal stop;
  stop.request();
  int calls = 0;
  platform::RawInputCallbacks callbacks{[&] { ++calls; }, [&] { ++calls; }};
  listener.run(stop, callbacks);  // returns at once
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace corvane::testing
