#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine_settings.h"

namespace corvane {

// Where the backend the agent talks to was set. `Test`: a test build's CORVANE_TEST_BACKEND_ORIGIN.
enum class BackendSource { Policy, Installer, Compiled, Test };

// "policy", "installer", "compiled", "test": what get_agent_status shows.
std::string_view to_string(BackendSource source);

// An origin the agent may send passwords and tokens to: "https://host" or "https://host:port", or
// the same with "http://" on a loopback host; no path, query, user or trailing "/". The error says
// what is wrong with it.
std::expected<void, std::string> check_backend_origin(std::string_view origin);

struct BackendChoice {
  std::string origin;
  std::string project_key;
  BackendSource source = BackendSource::Compiled;
  // One line for each place whose settings were refused, in the order they were read. Keys never
  // appear in them.
  std::vector<std::string> refusals;
};

// The first place that sets both an acceptable origin and a non-empty key wins, in this order:
// machine policy, the installer's record, the build's values. A place is taken whole or not at
// all, so the agent never pairs one company's key with another's backend. A test build's origin,
// when given, wins over every place and keeps the build's key.
BackendChoice choose_backend(const platform::MachineSettings& machine,
                             std::string_view compiled_origin, std::string_view compiled_key,
                             const std::optional<std::string>& test_origin = std::nullopt);

// The start-up line naming each effective setting's source (never the key itself).
std::string describe(const BackendChoice& choice);

}  // namespace corvane
