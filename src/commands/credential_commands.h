#pragma once

#include <memory>
#include <string_view>

#include "commands/command_table.h"
#include "credentials/credential_vault.h"

namespace corvane {

CommandResult save_credentials(CredentialVault& vault, std::string_view email,
                               std::string_view refresh_token);
CommandResult load_credentials(CredentialVault& vault);
CommandResult clear_credentials(CredentialVault& vault, std::string_view email);
CommandResult has_stored_password(CredentialVault& vault);

// save_credentials, load_credentials, clear_credentials, has_stored_password.
void register_credential_commands(CommandTable& table, std::shared_ptr<CredentialVault> vault);

}  // namespace corvane
