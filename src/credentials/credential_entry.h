#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/secret_store.h"

namespace corvane {

inline constexpr std::string_view kCredentialService = "Corvane Duzorirod";

// The limits of the Windows credential store, applied on every platform so that an entry that
// works here works there: byte counts of the UTF-8 form, the secret counted as UTF-16LE bytes.
inline constexpr std::size_t kMaxUserNameBytes = 513;
inline constexpr std::size_t kMaxTargetBytes = 32767;
inline constexpr std::size_t kMaxAliasBytes = 256;
inline constexpr std::size_t kMaxCommentBytes = 256;
inline constexpr std::size_t kMaxSecretBytes = 2560;

struct CredentialEntry {
  std::string user_name;
  std::string target;
  std::string alias;
  std::string comment;

  platform::SecretEntry secret_entry() const;
};

// Entry for `user_name` in the agent's service: target "{user_name}.Corvane Duzorirod" and a
// comment naming the writer. The error is the first limit exceeded (the secret is not checked).
std::expected<CredentialEntry, std::string> form_credential_entry(std::string_view user_name);

// Checks the entry's fields and, when given, the secret, in the store's order; the error text
// names the first field over its limit.
std::expected<void, std::string> check_credential_limits(const CredentialEntry& entry,
                                                         std::optional<std::string_view> secret);

// Number of UTF-16 code units of UTF-8 text (characters outside the BMP count two).
std::size_t utf16_length(std::string_view utf8);

}  // namespace corvane
