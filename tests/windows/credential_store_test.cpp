// The Windows credential store under the vault: real CredWriteW/CredReadW/CredDeleteW calls.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>
// windows.h first
#include <wincred.h>

#include "credentials/credential_vault.h"
#include "platform/secret_store.h"
#include "platform/uuid.h"
#include "platform/windows/credential_errors.h"
#include "support/temp_dir.h"

namespace corvane::testing {
namespace {

using ::testing::HasSubstr;

// The refresh-token entry's target name, as the credential store holds it.
std::wstring platform_target(const std::string& email) {
  const std::string target = email + ".Corvane Duzorirod";
  return std::wstring(target.begin(), target.end());
}

struct CredentialStoreTest : ::testing::Test {
  platform::SecretStore& store = platform::system_secret_store();
  TempDir dir;
  CredentialVault vault{store, dir.path() / "last_user.txt"};
  std::string email = "agent." + platform::new_uuid_v4().substr(0, 8) + "@corvane.test";

  void TearDown() override {
    (void)vault.delete_refresh_token(email);
    (void)vault.delete_password(email);
  }
};

TEST_F(CredentialStoreTest, SecretsRoundTripWithCharactersOutsideTheBasicPlane) {
  const std::string token = "rt-\xF0\x9F\x94\x91-\xC3\xA9t\xC3\xA9-\xE2\x9C\x93";  // 🔑, é, ✓
  ASSERT_TRUE(vault.save_refresh_token(email, token));
  EXPECT_EQ(vault.read_refresh_token(email).value_or("<none>"), token);

  // The entry has the form other tools see: generic, the e-mail as user, the blob UTF-16LE.
  CREDENTIALW* raw = nullptr;
  const std::wstring target = platform_target(email);
  ASSERT_TRUE(CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &raw));
  EXPECT_EQ(raw->Type, static_cast<DWORD>(CRED_TYPE_GENERIC));
  EXPECT_EQ(raw->Persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
  EXPECT_EQ(std::wstring(raw->UserName), std::wstring(email.begin(), email.end()));
  // "rt-" + surrogate pair + "-été-✓": 3 + 2 + 1 + 3 + 1 + 1 units.
  EXPECT_EQ(raw->CredentialBlobSize, 11u * 2u);
  CredFree(raw);

  ASSERT_TRUE(vault.save_password(email, "p\xF0\x9F\x98\x80ss"));
  EXPECT_EQ(vault.get_password(email).value_or("<none>"), "p\xF0\x9F\x98\x80ss");
  ASSERT_TRUE(vault.delete_password(email));
  EXPECT_FALSE(vault.get_password(email).has_value());
}

TEST_F(CredentialStoreTest, MissingEntriesAnswerTheStoreTexts) {
  const auto read = store.read(email + ".Corvane Duzorirod");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, platform::SecretStoreFailure::NotFound);
  EXPECT_EQ(read.error().text, "No matching entry found in secure storage");
  const auto removed = store.remove(email + ".Corvane Duzorirod");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().kind, platform::SecretStoreFailure::NotFound);
  // Deleting a password that was never stored succeeds.
  EXPECT_TRUE(vault.delete_password(email));
}

TEST_F(CredentialStoreTest, BlobLimitIsTheStoresOwn) {
  // (Wine 8 itself takes larger blobs; Windows refuses them: the vault checks first.)
  // 1280 UTF-16 units is the largest blob the store takes; one more is refused before writing.
  ASSERT_TRUE(vault.save_password(email, std::string(1280, 'x')));
  EXPECT_EQ(vault.get_password(email)->size(), 1280u);
  const auto refused = vault.save_password(email, std::string(1281, 'y'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Keyring save error (pwd): Attribute 'password' is longer than platform limit of "
            "2560 chars");
  EXPECT_EQ(vault.get_password(email)->size(), 1280u);  // the previous secret stays
}

TEST_F(CredentialStoreTest, BlobsThatAreNotUtf16TextAreUndecodable) {
  const std::wstring target = platform_target(email);
  for (const std::vector<BYTE>& blob : {std::vector<BYTE>{'a', 0, 'b'},            // odd length
                                        std::vector<BYTE>{0x00, 0xD8, 'a', 0}}) {  // lone surrogate
    std::wstring user(email.begin(), email.end());
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = const_cast<wchar_t*>(target.c_str());
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    credential.CredentialBlob = const_cast<BYTE*>(blob.data());
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    credential.UserName = user.data();
    ASSERT_TRUE(CredWriteW(&credential, 0));
    const auto read = store.read(email + ".Corvane Duzorirod");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, platform::SecretStoreFailure::Undecodable);
    EXPECT_EQ(read.error().text, "Password cannot be UTF-8 encoded");
    EXPECT_FALSE(vault.read_refresh_token(email));
  }
  // An empty blob is the empty text.
  std::wstring user(email.begin(), email.end());
  CREDENTIALW empty{};
  empty.Type = CRED_TYPE_GENERIC;
  empty.TargetName = const_cast<wchar_t*>(target.c_str());
  empty.Persist = CRED_PERSIST_LOCAL_MACHINE;
  empty.UserName = user.data();
  ASSERT_TRUE(CredWriteW(&empty, 0));
  EXPECT_EQ(store.read(email + ".Corvane Duzorirod").value_or("<none>"), "");
}

TEST(CredentialErrorNames, KnownCodesByNameOthersByNumber) {
  const std::pair<DWORD, const char*> cases[] = {{1312, "Windows ERROR_NO_SUCH_LOGON_SESSION"},
                                                 {1168, "Windows ERROR_NOT_FOUND"},
                                                 {2202, "Windows ERROR_BAD_USERNAME"},
                                                 {1004, "Windows ERROR_INVALID_FLAGS"},
                                                 {87, "Windows ERROR_INVALID_PARAMETER"},
                                                 {5, "Windows error code 5"},
                                                 {1783, "Windows error code 1783"}};
  for (const auto& [code, text] : cases) {
    EXPECT_EQ(platform::credential_error_name(code), text) << code;
  }
}

}  // namespace
}  // namespace corvane::testing
