#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "auth/session_completion.h"
#include "auth/sign_in_services.h"

namespace corvane {

enum class SilentReauthKind { Session, NoCredentials, PasswordChanged, Network };

struct SilentReauthOutcome {
  SilentReauthKind kind = SilentReauthKind::Network;
  SessionObject session;  // for Session
  std::string message;    // for Network
};

// Password grant with the stored password. Does not delete a rejected password: its callers do.
SilentReauthOutcome silent_reauth(const SignInServices& services, std::string_view email);

// Whose stored password a re-authentication uses: the token manager's e-mail, else the last
// user's.
std::optional<std::string> reauth_email(const SignInServices& services);

}  // namespace corvane
