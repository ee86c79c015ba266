#include "commands/credential_commands.h"

namespace corvane {

CommandResult save_credentials(CredentialVault& vault, std::string_view email,
                               std::string_view refresh_token) {
  if (auto saved = vault.save_refresh_token(email, refresh_token); !saved) {
    return std::unexpected(saved.error());
  }
  if (auto saved = vault.save_last_email(email); !saved) return std::unexpected(saved.error());
  return nullptr;
}

CommandResult load_credentials(CredentialVault& vault) {
  const auto email = vault.read_last_email();
  if (!email) return nullptr;
  auto token = vault.read_refresh_token(*email);
  if (!token) return nullptr;
  nlohmann::ordered_json out;
  out["email"] = *email;
  out["refresh_token"] = std::move(*token);
  return out;
}

CommandResult clear_credentials(CredentialVault& vault, std::string_view email) {
  (void)vault.delete_refresh_token(email);
  (void)vault.delete_password(email);
  vault.delete_last_email();
  return nullptr;
}

CommandResult has_stored_password(CredentialVault& vault) {
  const auto email = vault.read_last_email();
  return email.has_value() && vault.get_password(*email).has_value();
}

// The secret store answers over D-Bus (or the Windows credential service): a keyring prompt or a
// bus timeout must not hold the channel, so these run on workers like the network commands.
void register_credential_commands(CommandTable& table, std::shared_ptr<CredentialVault> vault) {
  table.add({"save_credentials",
             {"email", "refreshToken"},
             RunMode::Async,
             [vault](const CommandArgs& a) {
               return save_credentials(*vault, a["email"], a["refreshToken"]);
             }});
  table.add({"load_credentials", {}, RunMode::Async, [vault](const CommandArgs&) {
               return load_credentials(*vault);
             }});
  table.add({"clear_credentials", {"email"}, RunMode::Async, [vault](const CommandArgs& a) {
               return clear_credentials(*vault, a["email"]);
             }});
  table.add({"has_stored_password", {}, RunMode::Async, [vault](const CommandArgs&) {
               return has_stored_password(*vault);
             }});
}

}  // namespace corvane
