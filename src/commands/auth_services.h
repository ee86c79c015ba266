#pragma once

#include <memory>

#include "app/app_state.h"
#include "backend/backend_config.h"
#include "credentials/credential_vault.h"
#include "log/agent_log.h"
#include "token_manager/token_manager.h"

namespace corvane {

// What the authentication and credential commands work with. Tests build their own with a
// scripted backend, a simulated secret store and a log of their own.
struct AuthServices {
  BackendConfig backend;
  std::shared_ptr<TokenManager> tokens;
  std::shared_ptr<CredentialVault> credentials;
  AgentLog* log = &agent_log();
};

// The process's own: compiled-in backend, shared token manager and vault, the agent log.
inline AuthServices auth_services_of(const AppState& app) {
  return {app.backend, app.token_manager, app.credentials, &agent_log()};
}

}  // namespace corvane
