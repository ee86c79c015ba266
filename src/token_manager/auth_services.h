#pragma once

#include <memory>

#include "auth/sign_in_services.h"
#include "backend/backend_config.h"
#include "credentials/credential_vault.h"
#include "log/agent_log.h"
#include "token_manager/token_manager.h"

namespace corvane {

// What signing in, refreshing and re-authenticating work with: the commands, the token manager's
// callers and the syncer each get one. Tests build their own with a scripted backend, a simulated
// secret store and a log of their own.
struct AuthServices {
  BackendConfig backend;
  std::shared_ptr<TokenManager> tokens;
  std::shared_ptr<CredentialVault> credentials;
  AgentLog& log;

  // The part that signing in and re-authenticating need.
  operator SignInServices() const { return {backend, tokens, credentials, log}; }
};

}  // namespace corvane
