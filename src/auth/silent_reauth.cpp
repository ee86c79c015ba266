#include "auth/silent_reauth.h"

#include <fmt/format.h>

#include "backend/request_parts.h"

namespace corvane {

SilentReauthOutcome silent_reauth(const SignInServices& services, std::string_view email) {
  constexpr std::string_view kModule = "silent-reauth";
  const auto generation = services.tokens->generation();
  const auto password = services.credentials->get_password(email);
  if (!password) return {SilentReauthKind::NoCredentials, {}, {}};
  const auto network = [](std::string message) {
    return SilentReauthOutcome{SilentReauthKind::Network, {}, std::move(message)};
  };

  auto client =
      HttpClient::create(services.backend, {.total_timeout = services.backend.refresh_timeout});
  if (!client) return network("HTTP client build: " + client.error());
  auto response = client->send(password_grant_request(services.backend, email, *password));
  if (!response) return network("send: " + response.error());

  const long status = response->status;
  if (status >= 200 && status <= 299) {
    SessionCompletion completion;
    completion.generation = generation;
    auto session = complete_session(services, *client, *response, completion);
    if (!session) return network(session.error());
    services.log.write(LogLevel::Info, kModule,
                       fmt::format("Silent re-authentication succeeded for {}", email));
    return {SilentReauthKind::Session, std::move(*session), {}};
  }

  const std::string body = body_text_or_empty(*response);
  const std::string cut = excerpt(body, 200);
  const auto code = auth_error_code(body);
  if (is_password_rejected(status, body, code)) {
    services.log.write(LogLevel::Warn, kModule,
                       fmt::format("Password rejected (HTTP 400, gotrue_error={}): {}",
                                   debug_notation(code), cut));
    return {SilentReauthKind::PasswordChanged, {}, {}};
  }
  services.log.write(LogLevel::Warn, kModule,
                     fmt::format("Password grant HTTP {} (gotrue_error={}, not a credentials "
                                 "rejection) \u2192 Network/backoff: {}",
                                 status, debug_notation(code), cut));
  return network(fmt::format("HTTP {} \u2014 {}", status, cut));
}

std::optional<std::string> reauth_email(const SignInServices& services) {
  if (auto email = services.tokens->email()) return email;
  return services.credentials->read_last_email();
}

}  // namespace corvane
