#pragma once

#include <string>

namespace corvane {

enum class TokenOutcomeKind {
  Token,        // `text` is a fresh access token
  AuthInvalid,  // the service refused the refresh token; `text` says how
  Network,      // a failure that may go away; `text` says which
  NotSignedIn,  // nothing to return or to refresh
};

struct TokenOutcome {
  TokenOutcomeKind kind = TokenOutcomeKind::NotSignedIn;
  std::string text;

  static TokenOutcome token(std::string t) { return {TokenOutcomeKind::Token, std::move(t)}; }
  static TokenOutcome auth_invalid(std::string m) {
    return {TokenOutcomeKind::AuthInvalid, std::move(m)};
  }
  static TokenOutcome network(std::string m) { return {TokenOutcomeKind::Network, std::move(m)}; }
  static TokenOutcome not_signed_in() { return {TokenOutcomeKind::NotSignedIn, {}}; }
};

}  // namespace corvane
