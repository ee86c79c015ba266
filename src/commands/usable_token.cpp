#include "commands/usable_token.h"

#include "token_manager/token_manager.h"

namespace corvane {

std::string usable_token(AppState& app, std::string_view page_token) {
  auto outcome = app.token_manager->get_valid_token();
  return outcome.kind == TokenOutcomeKind::Token ? std::move(outcome.text)
                                                 : std::string(page_token);
}

}  // namespace corvane
