#pragma once

#include <filesystem>

#include "platform/machine_settings.h"

namespace corvane::platform {

inline constexpr char kLinuxPolicyFile[] = "/etc/corvane-duzorirod/policy.json";

// The policy file that the package installs (empty) and administrators fill; no installer record.
class LinuxMachineSettings final : public MachineSettings {
 public:
  explicit LinuxMachineSettings(std::filesystem::path policy_file = kLinuxPolicyFile)
      : policy_file_(std::move(policy_file)) {}
  std::expected<MachineSettingValues, std::string> policy() const override;
  std::expected<MachineSettingValues, std::string> installer() const override { return {}; }

 private:
  std::filesystem::path policy_file_;
};

// The policy file this process reads: in test builds CORVANE_TEST_POLICY_FILE may name another.
std::filesystem::path linux_policy_file();

}  // namespace corvane::platform
