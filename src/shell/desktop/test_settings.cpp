#include "shell/desktop/test_settings.h"

#include <cstdlib>

namespace corvane::desktop {

std::string test_navigation_origin() {
#ifdef CORVANE_TEST_OVERRIDES
  if (const char* origin = std::getenv("CORVANE_TEST_NAVIGATION_ORIGIN")) return origin;
#endif
  return {};
}

}  // namespace corvane::desktop
