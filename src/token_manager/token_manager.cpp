#include "token_manager/token_manager.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "auth/grants.h"
#include "backend/http_client.h"
#include "backend/request_parts.h"

namespace corvane {
namespace {

constexpr std::string_view kModule = "token";

}  // namespace

TokenManager::TokenManager(const Clock& clock, BackendConfig backend,
                           std::shared_ptr<CredentialVault> vault, AgentLog& log)
    : clock_(clock), backend_(std::move(backend)), vault_(std::move(vault)), log_(log) {}

std::chrono::nanoseconds TokenManager::expiry_after(std::int64_t expires_in) const {
  return clock_.monotonic() + std::chrono::seconds{expires_in};
}

bool TokenManager::is_fresh(const State& s) const {
  return s.expiry && *s.expiry - clock_.monotonic() >= std::chrono::seconds{kFreshSeconds};
}

void TokenManager::set_tokens(std::string access_token, std::string refresh_token,
                              std::int64_t expires_in, std::string user_id, std::string email) {
  (void)set_tokens_if(std::nullopt, std::move(access_token), std::move(refresh_token), expires_in,
                      std::move(user_id), std::move(email), {});
}

bool TokenManager::set_tokens_if(std::optional<std::uint64_t> generation, std::string access_token,
                                 std::string refresh_token, std::int64_t expires_in,
                                 std::string user_id, std::string email,
                                 const std::function<void()>& persist) {
  // The log shows the expiry as a wall-clock time; the state keeps it on the monotonic clock.
  const std::int64_t expiry = unix_seconds(clock_.now_utc()) + expires_in;
  {
    std::lock_guard persist_lock(persist_mutex_);
    std::unique_lock lock(state_mutex_);
    if (generation && state_.generation != *generation) return false;
    if (state_.refresh_token_only) restored_recovery_ = true;
    state_.refresh_token_only = false;
    state_.access_token = std::move(access_token);
    state_.refresh_token = std::move(refresh_token);
    state_.expiry = expiry_after(expires_in);
    state_.user_id = std::move(user_id);
    state_.email = std::move(email);
    ++state_.generation;
    lock.unlock();
    log_.write(LogLevel::Info, kModule,
               fmt::format("Tokens set, expires in {}s (at {})", expires_in, expiry));
    // Under the persist lock: a sign-out waits for these writes and is never undone by them.
    if (persist) persist();
  }
  return true;
}

void TokenManager::restore_refresh_token(std::string refresh_token, std::string user_id,
                                         std::string email) {
  {
    std::lock_guard persist_lock(persist_mutex_);
    std::lock_guard lock(state_mutex_);
    if (state_.access_token) return;
    const auto generation = state_.generation + 1;
    state_ = State{};
    state_.refresh_token = std::move(refresh_token);
    state_.user_id = std::move(user_id);
    state_.email = std::move(email);
    state_.refresh_token_only = true;
    state_.generation = generation;
  }
  log_.write(LogLevel::Info, kModule,
             "Refresh token restored; no access token until the backend answers");
}

bool TokenManager::refresh_token_only() const {
  std::lock_guard lock(state_mutex_);
  return state_.refresh_token_only;
}

bool TokenManager::take_restored_recovery() {
  std::lock_guard lock(state_mutex_);
  return std::exchange(restored_recovery_, false);
}

TokenOutcome TokenManager::get_valid_token(const StopSignal* cancel) {
  {
    std::lock_guard lock(state_mutex_);
    if (!state_.access_token && !state_.refresh_token_only) return TokenOutcome::not_signed_in();
    // Restored without network, no access token yet: always due, so every caller tries to get
    // through.
    if (state_.access_token && (!state_.expiry || is_fresh(state_))) {
      return TokenOutcome::token(*state_.access_token);
    }
  }
  return refresh(cancel);
}

TokenOutcome TokenManager::refresh(const StopSignal* cancel) {
  return refresh_unless(std::nullopt, cancel);
}

TokenOutcome TokenManager::refresh_rejected(std::string_view rejected, const StopSignal* cancel) {
  return refresh_unless(rejected, cancel);
}

std::uint64_t TokenManager::generation() const {
  std::lock_guard lock(state_mutex_);
  return state_.generation;
}

TokenOutcome TokenManager::refresh_unless(std::optional<std::string_view> rejected,
                                          const StopSignal* cancel) {
  std::lock_guard refresh_lock(refresh_mutex_);
  std::string refresh_token;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(state_mutex_);
    if (state_.access_token && is_fresh(state_) &&
        (!rejected || *state_.access_token != *rejected)) {
      return TokenOutcome::token(*state_.access_token);
    }
    if (!state_.refresh_token) return TokenOutcome::not_signed_in();
    refresh_token = *state_.refresh_token;
    generation = state_.generation;
  }

  log_.write(LogLevel::Info, kModule, "Refreshing access token...");
  const auto transient = [this](std::string message) {
    log_.write(LogLevel::Warn, kModule, "Refresh transient error: " + message);
    return TokenOutcome::network(std::move(message));
  };

  auto client =
      HttpClient::create(backend_, {.total_timeout = backend_.refresh_timeout, .cancel = cancel});
  if (!client) return transient("HTTP client build: " + client.error());
  auto response = client->send(refresh_grant_request(backend_, refresh_token));
  if (!response) return transient("Refresh network error: " + response.error());

  const long status = response->status;
  if (status >= 200 && status <= 299) {
    if (!response->body) return transient("Refresh parse error: " + response->body.error());
    auto decoded = decode_grant_response(*response->body, /*require_user=*/false);
    if (!decoded) return transient("Refresh parse error: " + decoded.error());
    {
      std::lock_guard lock(state_mutex_);
      if (state_.generation != generation) {
        // Signed out or signed in again while the request ran: the newer state wins and the
        // rotated pair is dropped.
        if (state_.access_token) return TokenOutcome::token(*state_.access_token);
        return TokenOutcome::not_signed_in();
      }
      state_.access_token = decoded->access_token;
      state_.refresh_token = decoded->refresh_token;
      state_.expiry = expiry_after(decoded->expires_in);
      if (state_.refresh_token_only) restored_recovery_ = true;
      state_.refresh_token_only = false;
    }
    persist_refresh_token(decoded->refresh_token, generation);
    log_.write(LogLevel::Info, kModule,
               fmt::format("Token refreshed OK, new expiry in {}s", decoded->expires_in));
    return TokenOutcome::token(std::move(decoded->access_token));
  }

  const std::string body = body_text_or_empty(*response);
  const std::string cut = excerpt(body, 200);
  std::string message = fmt::format("HTTP {} \u2014 {}", status, cut);
  if (is_transient_status(status)) {
    log_.write(LogLevel::Warn, kModule,
               fmt::format("Refresh HTTP {} (transient) \u2192 Network/backoff: {}", status, cut));
    return transient(std::move(message));
  }
  if (status >= 400 && status <= 499) {
    const auto code = auth_error_code(body);
    if (is_refresh_token_revoked(body, code)) {
      log_.write(LogLevel::Warn, kModule,
                 fmt::format("Refresh HTTP {} (gotrue_error={}): refresh_token revoked", status,
                             debug_notation(code)));
    } else {
      log_.write(LogLevel::Warn, kModule,
                 fmt::format("unrecognized token-endpoint error, attempting recovery: HTTP {} "
                             "(gotrue_error={}) \u2014 {}",
                             status, debug_notation(code), cut));
    }
    log_.write(
        LogLevel::Warn, kModule,
        fmt::format("Refresh rejected by server: {} \u2014 silent re-auth required", message));
    return TokenOutcome::auth_invalid(std::move(message));
  }
  return transient(std::move(message));
}

void TokenManager::persist_refresh_token(const std::string& refresh_token,
                                         std::uint64_t generation) {
  // Held across the check and the write: a clear() or set_tokens() waits for the write to land,
  // so a sign-out followed by clearing the stored credentials can never be undone by it.
  std::lock_guard persist_lock(persist_mutex_);
  std::string email;
  {
    std::lock_guard lock(state_mutex_);
    if (!state_.email || state_.generation != generation) return;
    email = *state_.email;
  }
  if (!vault_) return;
  if (auto saved = vault_->save_refresh_token(email, refresh_token); !saved) {
    log_.write(LogLevel::Error, kModule, "Keyring persist failed: " + saved.error());
  }
}

std::optional<HeldTokens> TokenManager::held_tokens() const {
  std::lock_guard lock(state_mutex_);
  if (!state_.access_token || !state_.refresh_token || !state_.user_id || !state_.email) {
    return std::nullopt;
  }
  const auto left =
      state_.expiry
          ? std::chrono::duration_cast<std::chrono::seconds>(*state_.expiry - clock_.monotonic())
                .count()
          : kDefaultExpiresIn;
  return HeldTokens{*state_.access_token, *state_.refresh_token, std::max<std::int64_t>(left, 0),
                    *state_.user_id, *state_.email};
}

std::optional<std::string> TokenManager::email() const {
  std::lock_guard lock(state_mutex_);
  return state_.email;
}

std::optional<std::string> TokenManager::user_id() const {
  std::lock_guard lock(state_mutex_);
  return state_.user_id;
}

void TokenManager::clear() {
  std::lock_guard persist_lock(persist_mutex_);
  std::lock_guard lock(state_mutex_);
  const auto generation = state_.generation + 1;
  state_ = State{};
  state_.generation = generation;
  restored_recovery_ = false;
}

}  // namespace corvane
