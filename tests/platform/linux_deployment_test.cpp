// The Linux layer's side of a deployment: the policy file under /etc and the autostart entry that
// the package installs for every user.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/linux/machine_settings_linux.h"
#include "platform/linux/session_integration_linux.h"
#include "support/environment.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

TEST(LinuxPolicyFile, MissingOrEmptyIsNothingSetAndAMalformedFileIsAnErrorNamingIt) {
  testing::TempDir dir;
  const auto file = dir / "policy.json";
  platform::LinuxMachineSettings settings(file);
  EXPECT_EQ(settings.policy(), platform::MachineSettingValues{});
  write(file, "\n");
  EXPECT_EQ(settings.policy(), platform::MachineSettingValues{});
  write(file, R"({"backend_origin": "https://fleet.example", "project_key": "k"})");
  EXPECT_EQ(settings.policy(),
            (platform::MachineSettingValues{"https://fleet.example", "k", {}, {}}));
  write(file, R"({"backend_origin": "https://fleet.example")");
  EXPECT_EQ(settings.policy(), std::unexpected(file.string() + ": not valid JSON"));
  fs::remove(file);
  fs::create_directory(file);  // unreadable as a file
  const auto unreadable = settings.policy();
  ASSERT_FALSE(unreadable);
  EXPECT_THAT(unreadable.error(), StartsWith(file.string() + ": "));
  EXPECT_EQ(settings.installer(), platform::MachineSettingValues{});
}

struct LinuxAutostartTest : ::testing::Test {
  testing::TempDir dir;
  const fs::path user_entry = dir / "config/autostart/com.corvane.test.desktop";
  const fs::path system_entry = dir / "xdg-b/autostart/com.corvane.test.desktop";
  platform::LinuxStartAtLogon start;

  void SetUp() override {
    testing::set_env("XDG_CONFIG_HOME", (dir / "config").string());
    testing::set_env("XDG_CONFIG_DIRS", (dir / "xdg-a").string() + ":" + (dir / "xdg-b").string());
  }
  void TearDown() override {
    testing::unset_env("XDG_CONFIG_HOME");
    testing::unset_env("XDG_CONFIG_DIRS");
  }
};

TEST_F(LinuxAutostartTest, WithoutThePackagesEntryTheUserGetsOneOfTheirOwn) {
  ASSERT_TRUE(start.enable("com.corvane.test", "--autostart"));
  EXPECT_THAT(testing::read_file(user_entry), HasSubstr("\" --autostart\n"));
}

TEST_F(LinuxAutostartTest, ThePackagesEntryForEveryUserReplacesTheUsersOwn) {
  write(user_entry, "[Desktop Entry]\nExec=/old/corvane-agent --autostart\n");
  write(system_entry, "[Desktop Entry]\nExec=corvane-agent --autostart\n");
  ASSERT_TRUE(start.enable("com.corvane.test", "--autostart"));
  EXPECT_FALSE(fs::exists(user_entry)) << "an older build's entry would take the package's place";
  ASSERT_TRUE(start.enable("com.corvane.test", "--autostart"));
  EXPECT_FALSE(fs::exists(user_entry));
  EXPECT_TRUE(fs::exists(system_entry));
}

}  // namespace
}  // namespace corvane
