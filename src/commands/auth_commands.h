#pragma once

#include <chrono>
#include <string_view>

#include "commands/command_table.h"
#include "token_manager/auth_services.h"

namespace corvane {

CommandResult login(const AuthServices& services, std::string_view email,
                    std::string_view password);
CommandResult refresh_session(const AuthServices& services, std::string_view refresh_token);
// The session the core holds now, as `login` answers it; null without an access token. The
// interface asks for it when a start without network has got through to the backend, and after a
// restore that failed (the agent's table answers it with current_session_or_refused_recording).
CommandResult current_session(const AuthServices& services);
// The GoTrue sign-out's total limit: with the last delivery's bound before it, a sign-out takes at
// most a few seconds whatever the network does.
inline constexpr std::chrono::milliseconds kLogoutRequestBound{1500};

// Always answers null.
CommandResult logout(const AuthServices& services, std::string_view access_token);
CommandResult verify_admin_pin(const AuthServices& services, std::string_view access_token,
                               std::string_view pin);

// login, refresh_session, current_session, logout, verify_admin_pin.
void register_auth_commands(CommandTable& table, AuthServices services);

}  // namespace corvane
