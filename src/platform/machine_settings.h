#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/call_programs.h"
#include "platform/network_route.h"

namespace corvane::platform {

// What one machine-wide place holds for the agent. A value nobody set is absent.
struct MachineSettingValues {
  std::optional<std::string> backend_origin;
  std::optional<std::string> project_key;
  // Call presence: whether it is on at all, and the company's programs whose microphone captures
  // are no call (see call_programs.h). Policy only.
  std::optional<bool> call_presence;
  std::optional<std::vector<std::string>> call_ignored_programs;
  // The company's proxy and certification authorities. Policy only.
  NetworkPolicy network{};

  bool operator==(const MachineSettingValues&) const = default;
};

// The machine-wide places where IT points the agent at the company's backend: a policy that
// administrators set for the fleet, and what the installer recorded from its command line. A place
// that does not exist reads as no values; an error names the place and what is wrong with it.
class MachineSettings {
 public:
  virtual ~MachineSettings() = default;
  // Windows: HKLM\Software\Policies\Corvane\Duzorirod; Linux: /etc/corvane-duzorirod/policy.json.
  virtual std::expected<MachineSettingValues, std::string> policy() const = 0;
  // Windows: HKLM\Software\Corvane\Duzorirod (the MSI's); Linux has no installer record.
  virtual std::expected<MachineSettingValues, std::string> installer() const = 0;
};

// The Linux policy file's content, {"backend_origin": "...", "project_key": "...",
// "call_presence": false, "call_ignored_programs": ["...", ...], "proxy": "...", "no_proxy": "...",
// "proxy_pac_url": "...", "ca_file": "..."}: other members are left for later versions; any may be
// missing, but each present one must have its type.
std::expected<MachineSettingValues, std::string> parse_policy_json(std::string_view text);

// The call presence settings of `values`; the defaults (on, no program of the company's) for
// what is not set.
CallPolicy call_policy(const MachineSettingValues& values);

}  // namespace corvane::platform
