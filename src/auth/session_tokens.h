#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace corvane {

// What signing in and re-authenticating need of whoever keeps the signed-in session's tokens
// (the token manager): it sits above this folder and uses its grants, so it is reached only
// through this.
class SessionTokens {
 public:
  virtual ~SessionTokens() = default;
  // Stores the tokens, then runs `persist` (the credential writes), both refused when
  // `generation` is given and a sign-in or sign-out happened since it was read. False when
  // refused.
  virtual bool set_tokens_if(std::optional<std::uint64_t> generation, std::string access_token,
                             std::string refresh_token, std::int64_t expires_in,
                             std::string user_id, std::string email,
                             const std::function<void()>& persist) = 0;
  // Bumped by every sign-in and sign-out.
  virtual std::uint64_t generation() const = 0;
  // The signed-in (or restored) user's e-mail.
  virtual std::optional<std::string> email() const = 0;
};

}  // namespace corvane
