#include "credentials/credential_entry.h"

#include <fmt/format.h>

namespace corvane {
namespace {

constexpr std::string_view kWriterName = "corvane-duzorirod-agent credentials v1";

std::string over_limit(std::string_view attribute, std::size_t limit) {
  return fmt::format("Attribute '{}' is longer than platform limit of {} chars", attribute, limit);
}

}  // namespace

platform::SecretEntry CredentialEntry::secret_entry() const {
  return {std::string(kCredentialService), user_name, target, comment};
}

std::size_t utf16_length(std::string_view utf8) {
  std::size_t units = 0;
  for (const char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

std::expected<void, std::string> check_credential_limits(const CredentialEntry& entry,
                                                         std::optional<std::string_view> secret) {
  if (entry.user_name.size() > kMaxUserNameBytes)
    return std::unexpected(over_limit("user", kMaxUserNameBytes));
  if (entry.target.empty() || entry.target.size() > kMaxTargetBytes) {
    return std::unexpected(over_limit("target", kMaxTargetBytes));
  }
  if (entry.alias.size() > kMaxAliasBytes)
    return std::unexpected(over_limit("target alias", kMaxAliasBytes));
  if (entry.comment.size() > kMaxCommentBytes)
    return std::unexpected(over_limit("comment", kMaxCommentBytes));
  if (secret && utf16_length(*secret) * 2 > kMaxSecretBytes) {
    return std::unexpected(over_limit("password", kMaxSecretBytes));
  }
  return {};
}

std::expected<CredentialEntry, std::string> form_credential_entry(std::string_view user_name) {
  CredentialEntry entry;
  entry.user_name = std::string(user_name);
  entry.target = fmt::format("{}.{}", user_name, kCredentialService);
  entry.comment =
      fmt::format("{} for service '{}', user '{}'", kWriterName, kCredentialService, user_name);
  if (auto checked = check_credential_limits(entry, std::nullopt); !checked) {
    return std::unexpected(checked.error());
  }
  return entry;
}

}  // namespace corvane
