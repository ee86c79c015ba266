#include "credentials/credential_vault.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "commands/credential_commands.h"
#include "credentials/credential_entry.h"
#include "platform/sim/sim_secret_store.h"
#include "support/environment.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using testing::read_file;
using ::testing::StartsWith;
using testing::TempDir;

constexpr std::string_view kEmail = "ana@corvane.test";

std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i)
    out.append(unit);
  return out;
}

void write_raw(const std::filesystem::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

struct VaultFixture : ::testing::Test {
  TempDir dir;
  platform::SimSecretStore store;
  CredentialVault vault{store, dir / "data" / "app" / "last_user.txt"};
};

TEST(CredentialEntry, FormsTargetAndCommentFromTheUserName) {
  const auto entry = form_credential_entry("ana@corvane.test::password");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->target, "ana@corvane.test::password.Corvane Duzorirod");
  EXPECT_EQ(entry->alias, "");
  EXPECT_THAT(
      entry->comment,
      ::testing::EndsWith(" for service 'Corvane Duzorirod', user 'ana@corvane.test::password'"));
}

TEST(CredentialEntry, LimitsInTheStoresOrder) {
  // The longest user name whose comment still fits.
  const std::size_t overhead = form_credential_entry("").value().comment.size();
  const std::string fits = repeat("a", kMaxCommentBytes - overhead);
  EXPECT_TRUE(form_credential_entry(fits).has_value());
  EXPECT_EQ(form_credential_entry(fits + "a").error(),
            "Attribute 'comment' is longer than platform limit of 256 chars");
  EXPECT_EQ(form_credential_entry(repeat("a", 514)).error(),
            "Attribute 'user' is longer than platform limit of 513 chars");

  CredentialEntry entry = form_credential_entry("u").value();
  EXPECT_TRUE(check_credential_limits(entry, repeat("a", 1280)).has_value());
  EXPECT_TRUE(check_credential_limits(entry, repeat("\U0001F511", 640)).has_value());
  EXPECT_EQ(check_credential_limits(entry, repeat("\U0001F511", 641)).error(),
            "Attribute 'password' is longer than platform limit of 2560 chars");
  EXPECT_EQ(check_credential_limits(entry, repeat("\u00e9", 1281)).error(),
            "Attribute 'password' is longer than platform limit of 2560 chars");
  entry.alias = repeat("a", 257);
  EXPECT_EQ(check_credential_limits(entry, std::nullopt).error(),
            "Attribute 'target alias' is longer than platform limit of 256 chars");
  entry.target.clear();
  EXPECT_EQ(check_credential_limits(entry, std::nullopt).error(),
            "Attribute 'target' is longer than platform limit of 32767 chars");
}

TEST_F(VaultFixture, SecretsUnderTwoEntriesPerEmail) {
  ASSERT_TRUE(vault.save_refresh_token(kEmail, "rt1").has_value());
  ASSERT_TRUE(vault.save_password(kEmail, "pw \U0001F511").has_value());
  ASSERT_TRUE(vault.save_refresh_token(kEmail, "rt2").has_value());
  EXPECT_EQ(store.size(), 2u);
  const auto rt = store.item("ana@corvane.test.Corvane Duzorirod");
  ASSERT_TRUE(rt.has_value());
  EXPECT_EQ(rt->secret, "rt2");
  EXPECT_EQ(rt->entry.user_name, kEmail);
  EXPECT_EQ(rt->entry.service, "Corvane Duzorirod");
  EXPECT_EQ(store.item("ana@corvane.test::password.Corvane Duzorirod")->entry.user_name,
            "ana@corvane.test::password");
  EXPECT_EQ(vault.read_refresh_token(kEmail).value(), "rt2");
  EXPECT_EQ(vault.get_password(kEmail), "pw \U0001F511");

  ASSERT_TRUE(vault.delete_password(kEmail).has_value());
  EXPECT_FALSE(vault.get_password(kEmail).has_value());
  EXPECT_TRUE(vault.delete_password(kEmail).has_value());  // nothing left to delete
  EXPECT_EQ(vault.read_refresh_token("bob@corvane.test").error(),
            "No matching entry found in secure storage");
}

TEST_F(VaultFixture, ErrorTextsNameTheEntry) {
  const std::string long_email = repeat("a", 250) + "@x.test";
  EXPECT_THAT(
      vault.save_refresh_token(long_email, "rt").error(),
      "Keyring init error (rt): Attribute 'comment' is longer than platform limit of 256 chars");
  EXPECT_THAT(vault.save_password(long_email, "pw").error(),
              StartsWith("Keyring init error (pwd): "));
  EXPECT_THAT(vault.delete_password(long_email).error(),
              StartsWith("Keyring init error (pwd-del): "));
  EXPECT_EQ(
      vault.save_password(kEmail, repeat("p", 1281)).error(),
      "Keyring save error (pwd): Attribute 'password' is longer than platform limit of 2560 chars");

  ASSERT_TRUE(vault.save_password(kEmail, "old").has_value());
  store.fail_with(platform::SecretStoreError{platform::SecretStoreFailure::Other,
                                             "Platform secure storage failure: denied"});
  EXPECT_EQ(vault.save_refresh_token(kEmail, "rt").error(),
            "Keyring save error (rt): Platform secure storage failure: denied");
  EXPECT_EQ(vault.delete_password(kEmail).error(),
            "Keyring delete error (pwd): Platform secure storage failure: denied");
  EXPECT_FALSE(vault.get_password(kEmail).has_value());
  store.fail_with(std::nullopt);
  EXPECT_EQ(vault.get_password(kEmail), "old");
}

TEST_F(VaultFixture, LastUserFileIsTrimmedAndValidated) {
  EXPECT_FALSE(vault.read_last_email().has_value());  // no file, no folder
  ASSERT_TRUE(vault.save_last_email(kEmail).has_value());
  EXPECT_EQ(read_file(vault.last_user_file()), kEmail);
  ASSERT_TRUE(vault.save_last_email("bob@corvane.test").has_value());
  EXPECT_EQ(read_file(vault.last_user_file()), "bob@corvane.test");

  struct Case {
    std::string content;
    std::optional<std::string> email;
  };
  const std::vector<Case> cases = {
      {"ana@corvane.test\n", "ana@corvane.test"},
      {"\r\n\t ana@corvane.test \r\n", "ana@corvane.test"},
      {"\u00a0\u3000ana@corvane.test\u2029\u0085", "ana@corvane.test"},
      {"", std::nullopt},
      {"   \n", std::nullopt},
      {"ana\xFF@corvane.test", std::nullopt},
  };
  for (const auto& c : cases) {
    write_raw(vault.last_user_file(), c.content);
    EXPECT_EQ(vault.read_last_email(), c.email) << c.content;
  }
  vault.delete_last_email();
  EXPECT_FALSE(std::filesystem::exists(vault.last_user_file()));
  vault.delete_last_email();  // already gone
}

TEST_F(VaultFixture, UnwritableLastUserFileKeepsItsContent) {
  ASSERT_TRUE(vault.save_last_email(kEmail).has_value());
  CredentialVault blocked{store, vault.last_user_file() / "nested"};
  EXPECT_THAT(blocked.save_last_email("x").error(), StartsWith("Email save error: "));
  EXPECT_EQ(read_file(vault.last_user_file()), kEmail);
}

TEST_F(VaultFixture, CredentialCommands) {
  EXPECT_EQ(load_credentials(vault).value(), nullptr);
  EXPECT_EQ(has_stored_password(vault).value(), false);
  EXPECT_EQ(clear_credentials(vault, kEmail).value(), nullptr);  // nothing stored

  ASSERT_EQ(save_credentials(vault, kEmail, "rt1").value(), nullptr);
  EXPECT_EQ(load_credentials(vault).value().dump(),
            R"({"email":"ana@corvane.test","refresh_token":"rt1"})");
  EXPECT_EQ(has_stored_password(vault).value(), false);
  ASSERT_TRUE(vault.save_password(kEmail, "pw").has_value());
  EXPECT_EQ(has_stored_password(vault).value(), true);

  // A last user without a refresh-token entry.
  ASSERT_TRUE(vault.delete_refresh_token(kEmail).has_value());
  EXPECT_EQ(load_credentials(vault).value(), nullptr);

  ASSERT_EQ(save_credentials(vault, kEmail, "rt2").value(), nullptr);
  EXPECT_EQ(clear_credentials(vault, kEmail).value(), nullptr);
  EXPECT_EQ(store.size(), 0u);
  EXPECT_FALSE(std::filesystem::exists(vault.last_user_file()));
  EXPECT_EQ(load_credentials(vault).value(), nullptr);

  write_raw(vault.last_user_file(), "  \n");
  EXPECT_EQ(has_stored_password(vault).value(), false);

  store.fail_with(platform::SecretStoreError{platform::SecretStoreFailure::NoAccess,
                                             "Couldn't access platform secure storage: no bus"});
  EXPECT_EQ(save_credentials(vault, kEmail, "rt3").error(),
            "Keyring save error (rt): Couldn't access platform secure storage: no bus");
  EXPECT_EQ(read_file(vault.last_user_file()), "  \n");  // not replaced after the failure
}

TEST(LastUserFile, InTheDataFolder) {
  const char* saved = std::getenv(testing::kDataHomeVariable);
  const std::string xdg = saved ? saved : "";
  testing::set_env(testing::kDataHomeVariable, "/srv/data");
  EXPECT_EQ(default_last_user_file("app.id"), "/srv/data/app.id/last_user.txt");
  if (saved) {
    testing::set_env(testing::kDataHomeVariable, xdg);
  } else {
    testing::unset_env(testing::kDataHomeVariable);
  }
}

}  // namespace
}  // namespace corvane
