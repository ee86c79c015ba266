#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace corvane::platform {

enum class SecretStoreFailure {
  NotFound,     // no entry for the target
  NoAccess,     // no store answers for this user session
  Undecodable,  // the stored secret is not text
  Other,        // any other refusal
};

// `text` is the full error text, e.g. "No matching entry found in secure storage".
struct SecretStoreError {
  SecretStoreFailure kind;
  std::string text;
};

inline constexpr std::string_view kNoMatchingEntryText =
    "No matching entry found in secure storage";
inline constexpr std::string_view kUndecodableSecretText = "Password cannot be UTF-8 encoded";

// A generic credential: one entry per target name. The caller has formed and checked the fields.
struct SecretEntry {
  std::string service;
  std::string user_name;
  std::string target;
  std::string comment;
};

// The operating system's store of secrets (Windows Credential Manager, the Secret Service on
// Linux). Never a plain file. Safe to call from any thread.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Creates the entry or replaces its secret. `secret` is UTF-8 text.
  virtual std::expected<void, SecretStoreError> write(const SecretEntry& entry,
                                                      std::string_view secret) = 0;
  virtual std::expected<std::string, SecretStoreError> read(std::string_view target) = 0;
  virtual std::expected<void, SecretStoreError> remove(std::string_view target) = 0;
};

// The store of this platform.
SecretStore& system_secret_store();

}  // namespace corvane::platform
