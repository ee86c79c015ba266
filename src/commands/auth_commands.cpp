#include "commands/auth_commands.h"

#include <fmt/format.h>

#include "auth/session_completion.h"
#include "auth/silent_reauth.h"
#include "backend/request_parts.h"

namespace corvane {
namespace {

constexpr std::string_view kModule = "auth";

std::unexpected<std::string> fail(std::string text) {
  return std::unexpected(std::move(text));
}

}  // namespace

CommandResult login(const AuthServices& services, std::string_view email,
                    std::string_view password) {
  auto client = HttpClient::create(services.backend);
  if (!client) return fail("Erreur réseau : " + client.error());
  auto response = client->send(password_grant_request(services.backend, email, password));
  if (!response) return fail("Erreur réseau : " + response.error());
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
  if (!client) return fail("NETWORK_ERROR: " + client.error());
  auto response = client->send(refresh_grant_request(services.backend, refresh_token));
  if (!response) return fail("NETWORK_ERROR: " + response.error());

  const long status = response->status;
  if (status >= 200 && status <= 299) return complete_session(services, *client, *response, {});

  const std::string body = body_text_or_empty(*response);
  const std::string cut = excerpt(body, 160);
  if (is_transient_status(status)) {
    services.log.write(
        LogLevel::Warn, kModule,
        fmt::format("refresh_session HTTP {} (transient) \u2192 Network/backoff: {}", status, cut));
    return fail(fmt::format("NETWORK_ERROR: HTTP {}", status));
  }
  if (status < 400 || status > 499) return fail(fmt::format("NETWORK_ERROR: HTTP {}", status));

  const auto code = auth_error_code(body);
  if (is_refresh_token_revoked(body, code)) {
    services.log.write(LogLevel::Warn, kModule,
                       fmt::format("refresh_session HTTP {} (gotrue_error={}) \u2014 attempting "
                                   "silent_reauth: {}",
                                   status, debug_notation(code), cut));
  } else {
    services.log.write(LogLevel::Warn, kModule,
                       fmt::format("unrecognized token-endpoint error, attempting recovery: HTTP "
                                   "{} (gotrue_error={}) \u2014 {}",
                                   status, debug_notation(code), cut));
  }

  const auto email = reauth_email(services);
  if (!email) return fail("NO_CREDENTIALS");
  auto outcome = silent_reauth(services, *email);
  switch (outcome.kind) {
    case SilentReauthKind::Session:
      return std::move(outcome.session);
    case SilentReauthKind::NoCredentials:
      return fail("NO_CREDENTIALS");
    case SilentReauthKind::PasswordChanged:
      (void)services.credentials->delete_password(*email);
      return fail("PASSWORD_CHANGED");
    case SilentReauthKind::Network:
      break;
  }
  return fail("NETWORK_ERROR: " + outcome.message);
}

CommandResult logout(const AuthServices& services, std::string_view access_token) {
  if (auto client = HttpClient::create(services.backend)) {
    const HttpRequest request{HttpMethod::Post, backend_url(services.backend, "/auth/v1/logout"),
                              authenticated_headers(services.backend, access_token), std::nullopt};
    (void)client->send(request);
  }
  services.tokens->clear();
  return nullptr;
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
