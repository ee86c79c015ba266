#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "credentials/identity_file.h"
#include "platform/secret_store.h"

namespace corvane {

// What the agent keeps between runs to resume a session: the refresh token and the password of
// the signed-in user in the platform's secret store, keyed by e-mail, and the last user's e-mail
// in "last_user.txt". Errors are the texts the commands and log lines carry. No lock of its own:
// the secret store and the file system serialise the single operations.
class CredentialVault {
 public:
  CredentialVault(platform::SecretStore& store, std::filesystem::path last_user_file);

  std::expected<void, std::string> save_refresh_token(std::string_view email,
                                                      std::string_view token);
  // The error is the store's text (or the entry's limit text).
  std::expected<std::string, std::string> read_refresh_token(std::string_view email);
  std::expected<void, std::string> delete_refresh_token(std::string_view email);

  std::expected<void, std::string> save_password(std::string_view email, std::string_view password);
  // Absent on any failure.
  std::optional<std::string> get_password(std::string_view email);
  // Succeeds when there was no such entry.
  std::expected<void, std::string> delete_password(std::string_view email);

  std::optional<std::string> read_last_email() const;
  std::expected<void, std::string> save_last_email(std::string_view email) const;
  void delete_last_email() const;

  const std::filesystem::path& last_user_file() const { return last_user_file_; }

  // "last_identity.json", beside the last-user file.
  const IdentityFile& identity() const { return identity_; }

 private:
  platform::SecretStore& store_;
  std::filesystem::path last_user_file_;
  IdentityFile identity_;
};

// "last_user.txt" in the agent's data folder, or in the temporary folder when that cannot be
// determined.
std::filesystem::path default_last_user_file(std::string_view app_id);

}  // namespace corvane
