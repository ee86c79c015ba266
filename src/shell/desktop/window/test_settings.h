#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <webkit2/webkit2.h>

namespace corvane::desktop {

// In test builds (CORVANE_TEST_OVERRIDES), CORVANE_AUTOMATION=1 lets WebKitWebDriver drive the
// window (and the hidden window keeps its page for it). Never in a shipped build: automation
// would hand the employee's signed-in page to any program of the session.
bool automation_requested();

// In test builds (CORVANE_TEST_OVERRIDES), CORVANE_TEST_NAVIGATION_ORIGIN names one more origin
// the window may navigate to, so that a test can show that a page outside the app gets nothing
// from the command channel. Empty otherwise, and always in a shipped build.
std::string test_navigation_origin();

// How long the hidden window keeps its page: `shipped`, or in test builds
// CORVANE_TEST_PAGE_RELEASE_MS milliseconds.
std::chrono::milliseconds page_release_delay(std::chrono::milliseconds shipped);

// In test builds with CORVANE_TEST_PAGE_TEXT naming a file: every quarter second the file holds
// the text the page shows (empty while there is no page), so that a test can see the screens
// without driving the view. Does nothing otherwise.
void start_page_text_probe(std::function<WebKitWebView*()> current_view);
// The page is gone with this process: the probe's file says so.
void end_page_text_probe();

}  // namespace corvane::desktop
