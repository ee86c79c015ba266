// Start at logon and single instance against the real registry and kernel objects.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>

#include "platform/windows/session_integration_win.h"
#include "platform/windows/wide_text.h"

namespace corvane::testing {
namespace {

constexpr char kAppId[] = "com.corvane.windows-layer-test";

std::wstring this_executable() {
  wchar_t path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::wstring(path, n);
}

// The MSI's machine Run entry starts the agent for every user: the per-user entry that builds
// before it wrote would start it a second time, so it goes, and none is written.
TEST(StartAtLogon, RemovesThePerUserRunEntryOfAnOlderBuildAndWritesNone) {
  const std::wstring name = platform::to_wide(kAppId);
  const std::wstring old_command = L"\"" + this_executable() + L"\" --autostart";
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, platform::kRunKeyPath, name.c_str(), REG_SZ,
                            old_command.c_str(),
                            static_cast<DWORD>((old_command.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  platform::WindowsStartAtLogon start;
  ASSERT_TRUE(start.enable(kAppId, "--autostart"));
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, platform::kRunKeyPath, name.c_str(), RRF_RT_ANY,
                         nullptr, nullptr, nullptr),
            ERROR_FILE_NOT_FOUND);
  // Nothing to remove at the next start: no failure either.
  EXPECT_TRUE(start.enable(kAppId, "--autostart"));
}

// Run in a second process by SecondProcessIsRefused: exits 0 when the claim was refused.
TEST(SingleInstanceChild, ReportsRefusal) {
  if (std::getenv("CORVANE_SINGLE_INSTANCE_CHILD") == nullptr) GTEST_SKIP() << "child only";
  platform::WindowsSingleInstance second;
  const auto acquired = second.acquire(kAppId);
  std::exit(acquired && !*acquired ? 0 : 1);
}

TEST(SingleInstance, SecondProcessIsRefusedUntilTheFirstEnds) {
  platform::WindowsSingleInstance first;
  ASSERT_EQ(first.acquire(kAppId), true);
  EXPECT_EQ(first.acquire(kAppId), true);  // asking again keeps the claim

  SetEnvironmentVariableW(L"CORVANE_SINGLE_INSTANCE_CHILD", L"1");
  std::wstring command =
      L"\"" + this_executable() + L"\" --gtest_filter=SingleInstanceChild.ReportsRefusal";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                      nullptr, &startup, &process);
  SetEnvironmentVariableW(L"CORVANE_SINGLE_INSTANCE_CHILD", nullptr);
  ASSERT_TRUE(started);
  ASSERT_EQ(WaitForSingleObject(process.hProcess, 60'000), WAIT_OBJECT_0);
  DWORD code = 99;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  EXPECT_EQ(code, 0u) << "the second process was not refused";

  // Another application identifier is another claim.
  platform::WindowsSingleInstance other;
  EXPECT_EQ(other.acquire("com.corvane.another-app"), true);
}

}  // namespace
}  // namespace corvane::testing
