#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "shell/desktop/window/test_settings.h"
#include "support/environment.h"
#include "support/temp_dir.h"

namespace corvane::desktop {
namespace {

using namespace std::chrono_literals;

// The window program's test settings as a shipped build compiles them: whatever the environment
// says, no program can drive the window through WebKit automation, the page is released on time,
// the view navigates nowhere else and nothing reads the page's text.
TEST(WindowSettingsAsShipped, IgnoreEveryTestVariable) {
  const testing::TempDir dir;
  const auto page_text = dir / "page.txt";
  testing::set_env("CORVANE_AUTOMATION", "1");
  testing::set_env("CORVANE_TEST_NAVIGATION_ORIGIN", "http://127.0.0.1:9");
  testing::set_env("CORVANE_TEST_PAGE_RELEASE_MS", "5");
  testing::set_env("CORVANE_TEST_PAGE_TEXT", page_text.string());

  EXPECT_FALSE(automation_requested());
  EXPECT_EQ(test_navigation_origin(), "");
  EXPECT_EQ(page_release_delay(30s), 30s);
  end_page_text_probe();
  EXPECT_FALSE(std::filesystem::exists(page_text));

  for (const char* name : {"CORVANE_AUTOMATION", "CORVANE_TEST_NAVIGATION_ORIGIN",
                           "CORVANE_TEST_PAGE_RELEASE_MS", "CORVANE_TEST_PAGE_TEXT"}) {
    testing::unset_env(name);
  }
}

}  // namespace
}  // namespace corvane::desktop
