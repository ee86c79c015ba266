#pragma once

#include "platform/machine_settings.h"

namespace corvane::platform {

// Under HKLM, string values BackendOrigin and ProjectKey.
inline constexpr wchar_t kPolicyKeyPath[] = L"Software\\Policies\\Corvane\\Duzorirod";
inline constexpr wchar_t kInstallerKeyPath[] = L"Software\\Corvane\\Duzorirod";

// Group Policy (or Intune's ADMX import) writes the policy key; the MSI writes the installer key
// from its BACKENDORIGIN and PROJECTKEY properties.
class WindowsMachineSettings final : public MachineSettings {
 public:
  std::expected<MachineSettingValues, std::string> policy() const override;
  std::expected<MachineSettingValues, std::string> installer() const override;
};

}  // namespace corvane::platform
