// The Secret Service for real: run inside scripts/with-session-bus, which provides a private
// session bus and an unlocked gnome-keyring. Elsewhere these tests are skipped.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "credentials/credential_vault.h"
#include "platform/secret_store.h"
#include "platform/uuid.h"
#include "support/environment.h"
#include "support/headless_process.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::TempDir;

struct SecretServiceFixture : ::testing::Test {
  void SetUp() override {
    if (std::getenv("CORVANE_INSIDE_SESSION_BUS") == nullptr) {
      GTEST_SKIP() << "no private session bus with a keyring: run under scripts/with-session-bus";
    }
  }
  TempDir dir;
  CredentialVault vault{platform::system_secret_store(), dir / "last_user.txt"};
  // Tests run in parallel against one keyring: each uses its own e-mail.
  std::string email = "user-" + platform::new_uuid_v4() + "@corvane.test";
};

TEST_F(SecretServiceFixture, SavesReadsReplacesAndDeletes) {
  auto& store = platform::system_secret_store();
  EXPECT_EQ(vault.read_refresh_token(email).error(), "No matching entry found in secure storage");
  ASSERT_TRUE(vault.save_refresh_token(email, "rt1").has_value());
  ASSERT_TRUE(vault.save_password(email, "pw1").has_value());
  ASSERT_TRUE(vault.save_refresh_token(email, "rt2").has_value());
  EXPECT_EQ(vault.read_refresh_token(email).value(), "rt2");
  EXPECT_EQ(vault.get_password(email), "pw1");

  ASSERT_TRUE(vault.delete_password(email).has_value());
  EXPECT_FALSE(vault.get_password(email).has_value());
  EXPECT_TRUE(vault.delete_password(email).has_value());
  EXPECT_EQ(vault.read_refresh_token(email).value(), "rt2");

  ASSERT_TRUE(vault.delete_refresh_token(email).has_value());
  const auto gone = store.remove(email + ".Corvane Duzorirod");
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().kind, platform::SecretStoreFailure::NotFound);
}

TEST_F(SecretServiceFixture, SecretsRoundTripExactly) {
  for (const std::string& secret :
       {std::string("p\u00e4ss \U0001F511\U00010348 \u20ac"), std::string(""),
        std::string("nul\0inside", 10), std::string(1280, 'x')}) {
    ASSERT_TRUE(vault.save_password(email, secret).has_value());
    EXPECT_EQ(vault.get_password(email), secret);
  }
  ASSERT_TRUE(vault.delete_password(email).has_value());
}

TEST_F(SecretServiceFixture, OverLimitEntriesAreRefusedBeforeTheStore) {
  std::string long_secret;
  for (int i = 0; i < 641; ++i)
    long_secret += "\U0001F511";
  EXPECT_EQ(vault.save_password(email, long_secret).error(),
            "Keyring save error (pwd): Attribute 'password' is longer than platform limit of 2560 "
            "chars");
  EXPECT_FALSE(vault.get_password(email).has_value());
  const std::string long_email = std::string(240, 'a') + "@corvane.test";
  EXPECT_EQ(
      vault.save_refresh_token(long_email, "rt").error(),
      "Keyring init error (rt): Attribute 'comment' is longer than platform limit of 256 chars");
}

// With no bus to reach, the command reports the store as unreachable, through the headless agent.
TEST_F(SecretServiceFixture, UnreachableStoreThroughTheHeadlessAgent) {
  TempDir data_home;
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string address = saved ? saved : "";
  testing::set_env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
  const auto result = testing::run_headless(
      data_home.path(), nlohmann::json({{"id", 1},
                                        {"cmd", "save_credentials"},
                                        {"args", {{"email", email}, {"refreshToken", "rt"}}}})
                                .dump() +
                            "\n");
  testing::set_env("DBUS_SESSION_BUS_ADDRESS", address);

  const auto answer = nlohmann::json::parse(result.out.substr(0, result.out.find('\n')));
  ASSERT_TRUE(answer.contains("err")) << result.out;
  EXPECT_THAT(answer["err"].get<std::string>(),
              StartsWith("Keyring save error (rt): Couldn't access platform secure storage: "));
  EXPECT_FALSE(
      std::filesystem::exists(testing::agent_data_folder(data_home.path()) / "last_user.txt"));
}

}  // namespace
}  // namespace corvane
