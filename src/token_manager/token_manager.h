#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "auth/session_tokens.h"
#include "backend/backend_config.h"
#include "credentials/credential_vault.h"
#include "log/agent_log.h"
#include "token_manager/token_outcome.h"
#include "util/clock.h"

namespace corvane {

// What the token manager holds once signed in, for answering the interface the session as it
// stands now.
struct HeldTokens {
  std::string access_token;
  std::string refresh_token;
  // Seconds until the access token expires, never below 0.
  std::int64_t expires_in = 0;
  std::string user_id;
  std::string email;
};

// The signed-in user's backend session, shared by the commands and the background tasks. Hands
// out an access token that stays good for at least kFreshSeconds more, refreshing it (one refresh
// at a time) when it is due, and writes every rotated refresh token to the credential vault.
class TokenManager final : public SessionTokens {
 public:
  static constexpr std::int64_t kFreshSeconds = 300;
  static constexpr std::int64_t kDefaultExpiresIn = 3600;

  TokenManager(const Clock& clock, BackendConfig backend, std::shared_ptr<CredentialVault> vault,
               AgentLog& log);

  void set_tokens(std::string access_token, std::string refresh_token, std::int64_t expires_in,
                  std::string user_id, std::string email);
  // set_tokens, then `persist` (the credential writes), both refused when `generation` is given
  // and a sign-in or sign-out happened since it was read. False when refused.
  bool set_tokens_if(std::optional<std::uint64_t> generation, std::string access_token,
                     std::string refresh_token, std::int64_t expires_in, std::string user_id,
                     std::string email, const std::function<void()>& persist) override;
  // At a start without network: the stored refresh token and whose it is, but no access token
  // until a refresh gets through (every get_valid_token tries one). Ignored while an access token
  // is held.
  void restore_refresh_token(std::string refresh_token, std::string user_id, std::string email);
  // Holds a refresh token restored without network and no access token yet.
  bool refresh_token_only() const;
  // Whether a restored refresh token has since been exchanged (or replaced by a sign-in); true
  // once, for whoever tells the interface that the backend is reachable again.
  bool take_restored_recovery();
  // `cancel`, when given, ends the refresh's request in place of the backend's own stop (a bounded
  // delivery's).
  TokenOutcome get_valid_token(const StopSignal* cancel = nullptr);
  TokenOutcome refresh(const StopSignal* cancel = nullptr);
  // After the backend refused `rejected` (a 401 although the token looked fresh here: the wall
  // clock stepped back, a snapshot was restored): a real refresh, unless another caller already
  // replaced that token, whose replacement is answered.
  TokenOutcome refresh_rejected(std::string_view rejected, const StopSignal* cancel = nullptr);
  // Bumped by every sign-in and sign-out; a silent re-authentication stores its result only
  // while the generation it started under is still current.
  std::uint64_t generation() const override;
  // Absent without an access token (signed out, or restored without network).
  std::optional<HeldTokens> held_tokens() const;
  std::optional<std::string> email() const override;
  std::optional<std::string> user_id() const;
  void clear();

 private:
  struct State {
    std::optional<std::string> access_token;
    std::optional<std::string> refresh_token;
    // When the access token stops being valid, on the clock's monotonic time: a step of the wall
    // clock neither ages nor rejuvenates it.
    std::optional<std::chrono::nanoseconds> expiry;
    std::optional<std::string> user_id;
    std::optional<std::string> email;
    // Restored without network: the refresh token is there, the access token is not yet.
    bool refresh_token_only = false;
    // Bumped by set_tokens and clear, so that a refresh that started before them never stores
    // its result over theirs.
    std::uint64_t generation = 0;
  };

  TokenOutcome refresh_unless(std::optional<std::string_view> rejected, const StopSignal* cancel);
  std::chrono::nanoseconds expiry_after(std::int64_t expires_in) const;
  bool is_fresh(const State& s) const;
  void persist_refresh_token(const std::string& refresh_token, std::uint64_t generation);

  const Clock& clock_;
  const BackendConfig backend_;
  const std::shared_ptr<CredentialVault> vault_;
  AgentLog& log_;

  mutable std::mutex state_mutex_;
  State state_;
  // A restored refresh token was exchanged or replaced; not yet taken.
  bool restored_recovery_ = false;
  // Held for the whole of a refresh, never together with state_mutex_ while waiting.
  std::mutex refresh_mutex_;
  // Orders the vault write of a rotated refresh token against clear() and set_tokens(); taken
  // before state_mutex_ when both are held.
  std::mutex persist_mutex_;
};

}  // namespace corvane
