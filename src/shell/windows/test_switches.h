#pragma once

#include <string>

namespace corvane::windows_shell {

// In test builds (CORVANE_TEST_OVERRIDES) only, CORVANE_TEST_SKIP_WEB_VIEW=1 runs the shell
// without its web view, so that the window, tray, single instance and exit paths can be tested
// where no WebView2 runtime exists (Wine). Always false in a shipped build.
bool skip_web_view();

// In test builds only, CORVANE_TEST_TRAY_FILE names a file into which the shell writes its tray
// icon and menu as the system holds them, once built. Empty otherwise.
std::string tray_readback_file();

// In test builds only, a console Ctrl+C or Ctrl+Break ends the agent through its exit handler.
inline constexpr bool kExitOnConsoleBreak =
#ifdef CORVANE_TEST_OVERRIDES
    true;
#else
    false;
#endif

}  // namespace corvane::windows_shell
