#include "credentials/credential_vault.h"

#include <fmt/format.h>

#include "credentials/credential_entry.h"
#include "credentials/unicode_text.h"
#include "platform/data_folder.h"
#include "platform/small_files.h"

namespace corvane {
namespace {

constexpr std::string_view kPasswordSuffix = "::password";

std::string password_user(std::string_view email) {
  return fmt::format("{}{}", email, kPasswordSuffix);
}

// `tag` names the entry in the error texts: "rt", "pwd".
std::expected<void, std::string> save_secret(platform::SecretStore& store, std::string_view user,
                                             std::string_view secret, std::string_view tag) {
  auto entry = form_credential_entry(user);
  if (!entry)
    return std::unexpected(fmt::format("Keyring init error ({}): {}", tag, entry.error()));
  if (auto checked = check_credential_limits(*entry, secret); !checked) {
    return std::unexpected(fmt::format("Keyring save error ({}): {}", tag, checked.error()));
  }
  if (auto written = store.write(entry->secret_entry(), secret); !written) {
    return std::unexpected(fmt::format("Keyring save error ({}): {}", tag, written.error().text));
  }
  return {};
}

std::expected<std::string, std::string> read_secret(platform::SecretStore& store,
                                                    std::string_view user) {
  auto entry = form_credential_entry(user);
  if (!entry) return std::unexpected(entry.error());
  auto secret = store.read(entry->target);
  if (!secret) return std::unexpected(secret.error().text);
  return std::move(*secret);
}

}  // namespace

CredentialVault::CredentialVault(platform::SecretStore& store, std::filesystem::path last_user_file)
    : store_(store),
      last_user_file_(std::move(last_user_file)),
      identity_(last_user_file_.parent_path() / "last_identity.json") {}

std::expected<void, std::string> CredentialVault::save_refresh_token(std::string_view email,
                                                                     std::string_view token) {
  return save_secret(store_, email, token, "rt");
}

std::expected<std::string, std::string> CredentialVault::read_refresh_token(
    std::string_view email) {
  return read_secret(store_, email);
}

std::expected<void, std::string> CredentialVault::delete_refresh_token(std::string_view email) {
  auto entry = form_credential_entry(email);
  if (!entry) return std::unexpected(fmt::format("Keyring init error (rt-del): {}", entry.error()));
  if (auto removed = store_.remove(entry->target);
      !removed && removed.error().kind != platform::SecretStoreFailure::NotFound) {
    return std::unexpected(fmt::format("Keyring delete error (rt): {}", removed.error().text));
  }
  return {};
}

std::expected<void, std::string> CredentialVault::save_password(std::string_view email,
                                                                std::string_view password) {
  return save_secret(store_, password_user(email), password, "pwd");
}

std::optional<std::string> CredentialVault::get_password(std::string_view email) {
  auto secret = read_secret(store_, password_user(email));
  if (!secret) return std::nullopt;
  return std::move(*secret);
}

std::expected<void, std::string> CredentialVault::delete_password(std::string_view email) {
  auto entry = form_credential_entry(password_user(email));
  if (!entry)
    return std::unexpected(fmt::format("Keyring init error (pwd-del): {}", entry.error()));
  if (auto removed = store_.remove(entry->target);
      !removed && removed.error().kind != platform::SecretStoreFailure::NotFound) {
    return std::unexpected(fmt::format("Keyring delete error (pwd): {}", removed.error().text));
  }
  return {};
}

std::optional<std::string> CredentialVault::read_last_email() const {
  const auto content = platform::read_small_file(last_user_file_);
  if (!content) return std::nullopt;
  auto email = trim_unicode_white_space(*content);
  if (!email || email->empty()) return std::nullopt;
  return email;
}

std::expected<void, std::string> CredentialVault::save_last_email(std::string_view email) const {
  platform::create_folders(last_user_file_.parent_path());
  if (auto written = platform::write_small_file(last_user_file_, email); !written) {
    return std::unexpected("Email save error: " + written.error());
  }
  return {};
}

void CredentialVault::delete_last_email() const {
  (void)platform::remove_small_file(last_user_file_);
}

std::filesystem::path default_last_user_file(std::string_view app_id) {
  if (auto folder = platform::app_data_folder(app_id)) return *folder / "last_user.txt";
  if (auto temp = platform::temp_folder()) return *temp / "last_user.txt";
  return "last_user.txt";
}

}  // namespace corvane
