#pragma once

#include <string>

namespace corvane::desktop {

// In test builds (CORVANE_TEST_OVERRIDES), CORVANE_TEST_NAVIGATION_ORIGIN names one more origin
// the window may navigate to, so that a test can show that a page outside the app gets nothing
// from the command channel. Empty otherwise, and always in a shipped build.
std::string test_navigation_origin();

}  // namespace corvane::desktop
