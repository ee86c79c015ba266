#include "support/environment.h"

#include <cstdlib>

#ifdef _WIN32
#include "platform/windows/wide_text.h"
#endif

namespace corvane::testing {

std::string env_value(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

#ifdef _WIN32
// _wputenv_s updates the C runtime's copy and the process environment that
// GetEnvironmentVariableW reads; an empty value removes the variable.
void set_env(const std::string& name, const std::string& value) {
  _wputenv_s(platform::to_wide(name).c_str(), platform::to_wide(value).c_str());
}
void unset_env(const std::string& name) {
  _wputenv_s(platform::to_wide(name).c_str(), L"");
}
#else
void set_env(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}
void unset_env(const std::string& name) {
  ::unsetenv(name.c_str());
}
#endif

}  // namespace corvane::testing
