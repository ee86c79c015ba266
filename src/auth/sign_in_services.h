#pragma once

#include <memory>

#include "auth/session_tokens.h"
#include "backend/backend_config.h"
#include "credentials/credential_vault.h"
#include "log/agent_log.h"

namespace corvane {

// What completing a sign-in and re-authenticating silently work with.
struct SignInServices {
  BackendConfig backend;
  std::shared_ptr<SessionTokens> tokens;
  std::shared_ptr<CredentialVault> credentials;
  AgentLog& log;
};

}  // namespace corvane
