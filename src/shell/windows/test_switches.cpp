#include "shell/windows/test_switches.h"

#include <cstdlib>
#include <string_view>

namespace corvane::windows_shell {

bool skip_web_view() {
#ifdef CORVANE_TEST_OVERRIDES
  const char* value = std::getenv("CORVANE_TEST_SKIP_WEB_VIEW");
  return value != nullptr && std::string_view(value) == "1";
#else
  return false;
#endif
}

std::string tray_readback_file() {
#ifdef CORVANE_TEST_OVERRIDES
  if (const char* file = std::getenv("CORVANE_TEST_TRAY_FILE")) return file;
#endif
  return {};
}

}  // namespace corvane::windows_shell
