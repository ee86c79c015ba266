#pragma once

#include <memory>
#include <string_view>

#include "backend/backend_config.h"
#include "commands/command_table.h"
#include "credentials/credential_vault.h"
#include "util/clock.h"

namespace corvane {

struct ConsentArgs {
  std::string_view user_id;
  std::string_view policy_version_id;
  std::string_view signature_data;
  std::string_view hostname;
  std::string_view ip_address;
};

CommandResult get_active_policy(const BackendConfig& backend, std::string_view access_token,
                                std::string_view policy_type);
CommandResult check_consent(const BackendConfig& backend, std::string_view access_token,
                            std::string_view user_id);
CommandResult submit_consent(const BackendConfig& backend, const Clock& clock,
                             std::string_view access_token, const ConsentArgs& consent);

// get_active_policy, check_consent, submit_consent. The consent they find or record for the
// stored employee is kept with the stored identity (`vault`, when given), for a start without
// network.
void register_consent_commands(CommandTable& table, BackendConfig backend, const Clock& clock,
                               std::shared_ptr<CredentialVault> vault = nullptr);

}  // namespace corvane
