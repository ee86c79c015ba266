// The machine settings against the real registry (HKLM of the Wine prefix): policy and installer
// keys as Group Policy and the MSI write them.
#include "platform/windows/machine_settings_win.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace corvane::testing {
namespace {

void set_string(const wchar_t* key, const wchar_t* name, const std::wstring& value) {
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, key, name, REG_SZ, value.c_str(),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

struct MachineSettingsTest : ::testing::Test {
  void TearDown() override {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, platform::kPolicyKeyPath);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, platform::kInstallerKeyPath);
  }
  platform::WindowsMachineSettings settings;
};

TEST_F(MachineSettingsTest, ReadsEachKeysTwoStringsAndNothingWhereNothingIsSet) {
  ASSERT_EQ(settings.policy(), platform::MachineSettingValues{});
  set_string(platform::kPolicyKeyPath, L"BackendOrigin", L"https://fleet.example");
  set_string(platform::kPolicyKeyPath, L"ProjectKey", std::wstring(300, L'k'));
  set_string(platform::kInstallerKeyPath, L"BackendOrigin", L"https://acme.supabase.co");

  const auto policy = settings.policy();
  ASSERT_TRUE(policy) << policy.error();
  EXPECT_EQ(policy->backend_origin, "https://fleet.example");
  EXPECT_EQ(policy->project_key, std::string(300, 'k'));
  const auto installer = settings.installer();
  ASSERT_TRUE(installer) << installer.error();
  EXPECT_EQ(installer->backend_origin, "https://acme.supabase.co");
  EXPECT_FALSE(installer->project_key.has_value());
}

TEST_F(MachineSettingsTest, CallPresenceIsASwitchAndItsIgnoredProgramsAList) {
  const DWORD off = 0;
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, platform::kPolicyKeyPath, L"CallPresence",
                            REG_DWORD, &off, sizeof off),
            ERROR_SUCCESS);
  const wchar_t programs[] = L"VoiceGate.exe\0C:\\Tools\\filter.exe\0\0";
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, platform::kPolicyKeyPath, L"CallIgnoredPrograms",
                            REG_MULTI_SZ, programs, sizeof programs),
            ERROR_SUCCESS);
  const auto policy = settings.policy();
  ASSERT_TRUE(policy) << policy.error();
  EXPECT_EQ(platform::call_policy(*policy),
            (platform::CallPolicy{false, {"VoiceGate.exe", "C:\\Tools\\filter.exe"}}));
  // Not set: on, with the built-in list only.
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, platform::kPolicyKeyPath);
  EXPECT_EQ(platform::call_policy(settings.policy().value()), (platform::CallPolicy{true, {}}));
}

TEST_F(MachineSettingsTest, AValueOfAnotherTypeIsAnErrorNamingIt) {
  const DWORD number = 7;
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, platform::kPolicyKeyPath, L"BackendOrigin",
                            REG_DWORD, &number, sizeof number),
            ERROR_SUCCESS);
  const auto policy = settings.policy();
  ASSERT_FALSE(policy);
  EXPECT_NE(policy.error().find("Software\\Policies\\Corvane\\Duzorirod\\BackendOrigin"),
            std::string::npos)
      << policy.error();
}

}  // namespace
}  // namespace corvane::testing
