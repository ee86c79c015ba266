#pragma once

#include <string>

namespace corvane::testing {

// The variable that gives an agent run a data folder of its own: XDG_DATA_HOME on Linux; on
// Windows, whose data folder is the user's local application data, the test builds'
// CORVANE_TEST_DATA_HOME.
#ifdef _WIN32
inline constexpr const char* kDataHomeVariable = "CORVANE_TEST_DATA_HOME";
#else
inline constexpr const char* kDataHomeVariable = "XDG_DATA_HOME";
#endif

// A variable of this process's environment, empty when it is not set.
std::string env_value(const char* name);

// Sets or removes a variable of this process's environment (UTF-8 on both systems).
void set_env(const std::string& name, const std::string& value);
void unset_env(const std::string& name);

}  // namespace corvane::testing
