#include "commands/auth_commands.h"

#include <fmt/format.h>

#include "auth/session_completion.h"
#include "auth/silent_reauth.h"
#include "backend/request_parts.h"

namespace corvane {
namespace {

constexpr std::string_view kAuthCommandsModule = "auth";

std::unexpected<std::string> fail(std::string text) {
  return std::unexpected(std::move(text));
}

SessionObject user_object(const StoredUser& user) {
  SessionObject u;
  u["id"] = user.id;
  u["email"] = user.email;
  u["full_name"] = user.full_name;
  u["role"] = user.role;
  return u;
}

// The backend cannot be reached: the employee who signed in and consented here last resumes
// without it, on the stored refresh token, and records through the outbox until the network
// returns. Without such an employee the restore fails with `network_error`, as it always did.
CommandResult resume_offline(const AuthServices& services, std::string_view refresh_token,
                             std::string network_error) {
  const auto identity = services.credentials->identity().read();
  if (!identity || !identity->consent ||
      services.credentials->read_last_email() != identity->user.email) {
    return fail(std::move(network_error));
  }
  services.tokens->restore_refresh_token(std::string(refresh_token), identity->user.id,
                                         identity->user.email);
  services.log.write(LogLevel::Warn, kAuthCommandsModule,
                     fmt::format("Backend unreachable ({}); resuming offline as {}", network_error,
                                 identity->user.email));
  SessionObject session;
  session["access_token"] = "";
  session["refresh_token"] = std::string(refresh_token);
  session["expires_in"] = 0;
  session["user"] = user_object(identity->user);
  session["offline"] = true;
  SessionObject consent;
  consent["id"] = identity->consent->id;
  consent["policy_version_id"] = identity->consent->policy_version_id;
  session["consent"] = std::move(consent);
  return session;
}

// The refresh token was refused and nothing can replace it: the employee must sign in again, so
// no later start may resume offline as them (their recording, if any, goes on).
std::unexpected<std::string> fail_signed_out(const AuthServices& services, std::string text) {
  services.credentials->identity().withdraw();
  return fail(std::move(text));
}

}  // namespace

CommandResult login(const AuthServices& services, std::string_view email,
                    std::string_view password) {
  auto client = HttpClient::create(services.backend);
  if (!client) return fail("Erreur réseau : " + client.error());
  auto response = client->send(password_grant_request(services.backend, email, password));
  if (!response) {
    // For IT: a proxy's refusal or an untrusted certificate (with its issuer) is told here.
    services.log.write(LogLevel::Warn, kAuthCommandsModule,
                       fmt::format("Sign-in could not reach the backend: {}", response.error()));
    return fail("Erreur réseau : " + response.error());
  }
  if (response->status < 200 || response->status > 299) {
    if (response->status == 400) return fail("Identifiants invalides");
    return fail(
        fmt::format("Erreur serveur ({}): {}", response->status, body_text_or_empty(*response)));
  }
  return complete_session(services, *client, *response,
                          {.not_found_text = "Utilisateur introuvable dans la base",
                           .password = password,
                           .generation = std::nullopt});
}

CommandResult refresh_session(const AuthServices& services, std::string_view refresh_token) {
  auto client =
      HttpClient::create(services.backend, {.total_timeout = services.backend.refresh_timeout});
  if (!client) return resume_offline(services, refresh_token, "NETWORK_ERROR: " + client.error());
  auto response = client->send(refresh_grant_request(services.backend, refresh_token));
  if (!response) {
    return resume_offline(services, refresh_token, "NETWORK_ERROR: " + response.error());
  }

  const long status = response->status;
  if (status >= 200 && status <= 299) return complete_session(services, *client, *response, {});

  const std::string body = body_text_or_empty(*response);
  const std::string cut = excerpt(body, 160);
  if (is_transient_status(status)) {
    services.log.write(
        LogLevel::Warn, kAuthCommandsModule,
        fmt::format("refresh_session HTTP {} (transient) \u2192 Network/backoff: {}", status, cut));
    return resume_offline(services, refresh_token, fmt::format("NETWORK_ERROR: HTTP {}", status));
  }
  // Not the authentication service answering (a captive portal's redirect, a proxy's page).
  if (status < 400 || status > 499) {
    return resume_offline(services, refresh_token, fmt::format("NETWORK_ERROR: HTTP {}", status));
  }

  const auto code = auth_error_code(body);
  if (is_refresh_token_revoked(body, code)) {
    services.log.write(LogLevel::Warn, kAuthCommandsModule,
                       fmt::format("refresh_session HTTP {} (gotrue_error={}) \u2014 attempting "
                                   "silent_reauth: {}",
                                   status, debug_notation(code), cut));
  } else {
    services.log.write(LogLevel::Warn, kAuthCommandsModule,
                       fmt::format("unrecognized token-endpoint error, attempting recovery: HTTP "
                                   "{} (gotrue_error={}) \u2014 {}",
                                   status, debug_notation(code), cut));
  }

  const auto email = reauth_email(services);
  if (!email) return fail_signed_out(services, "NO_CREDENTIALS");
  auto outcome = silent_reauth(services, *email);
  switch (outcome.kind) {
    case SilentReauthKind::Session:
      return std::move(outcome.session);
    case SilentReauthKind::NoCredentials:
      return fail_signed_out(services, "NO_CREDENTIALS");
    case SilentReauthKind::PasswordChanged:
      (void)services.credentials->delete_password(*email);
      return fail_signed_out(services, "PASSWORD_CHANGED");
    case SilentReauthKind::Network:
      break;
  }
  return fail("NETWORK_ERROR: " + outcome.message);
}

CommandResult logout(const AuthServices& services, std::string_view access_token) {
  // The tokens go whatever the backend says; a backend that does not answer must not hold the
  // employee at the sign-out beyond its bound.
  if (auto client = HttpClient::create(services.backend, {.total_timeout = kLogoutRequestBound})) {
    const HttpRequest request{HttpMethod::Post, backend_url(services.backend, "/auth/v1/logout"),
                              authenticated_headers(services.backend, access_token), std::nullopt};
    (void)client->send(request);
  }
  services.tokens->clear();
  // Signed out on purpose: this employee's next start needs the backend again.
  services.credentials->identity().remove();
  return nullptr;
}

CommandResult current_session(const AuthServices& services) {
  const auto held = services.tokens->held_tokens();
  if (!held) return nullptr;
  const auto identity = services.credentials->identity().read();
  if (!identity || identity->user.id != held->user_id) return nullptr;
  SessionObject session;
  session["access_token"] = held->access_token;
  session["refresh_token"] = held->refresh_token;
  session["expires_in"] = held->expires_in;
  session["user"] = user_object(identity->user);
  return session;
}

CommandResult verify_admin_pin(const AuthServices& services, std::string_view access_token,
                               std::string_view pin) {
  auto outcome = services.tokens->get_valid_token();
  const std::string token =
      outcome.kind == TokenOutcomeKind::Token ? std::move(outcome.text) : std::string(access_token);

  auto client = HttpClient::create(services.backend);
  if (!client) return fail("Erreur réseau : " + client.error());
  const HttpRequest request{HttpMethod::Post,
                            backend_url(services.backend, "/rest/v1/rpc/verify_admin_pin"),
                            authenticated_json_headers(services.backend, token),
                            compact_json({{"p_pin", std::string(pin)}})};
  auto response = client->send(request);
  if (!response) return fail("Erreur réseau : " + response.error());
  if (response->status < 200 || response->status > 299) {
    return fail("Erreur vérification PIN : " + body_text_or_empty(*response));
  }
  if (!response->body) return fail("Erreur parsing PIN response : " + response->body.error());
  auto json = decode_json(*response->body);
  if (!json) return fail("Erreur parsing PIN response : " + json.error());
  if (!json->is_boolean()) {
    return fail(
        fmt::format("Erreur parsing PIN response : expected a boolean, got {}", json->type_name()));
  }
  return json->get<bool>();
}

void register_auth_commands(CommandTable& table, AuthServices services) {
  table.add({"login", {"email", "password"}, RunMode::Async, [services](const CommandArgs& a) {
               return login(services, a["email"], a["password"]);
             }});
  table.add({"refresh_session", {"refreshToken"}, RunMode::Async, [services](const CommandArgs& a) {
               return refresh_session(services, a["refreshToken"]);
             }});
  table.add({"current_session", {}, RunMode::Async, [services](const CommandArgs&) {
               return current_session(services);
             }});
  table.add({"logout", {"accessToken"}, RunMode::Async, [services](const CommandArgs& a) {
               return logout(services, a["accessToken"]);
             }});
  table.add({"verify_admin_pin",
             {"accessToken", "pin"},
             RunMode::Async,
             [services](const CommandArgs& a) {
               return verify_admin_pin(services, a["accessToken"], a["pin"]);
             }});
}

}  // namespace corvane
