#include "token_manager/usable_token.h"

namespace corvane {

std::string usable_token(TokenManager& tokens, std::string_view page_token) {
  auto outcome = tokens.get_valid_token();
  return outcome.kind == TokenOutcomeKind::Token ? std::move(outcome.text)
                                                 : std::string(page_token);
}

}  // namespace corvane
