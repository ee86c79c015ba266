#pragma once

#include <string>
#include <string_view>

#include "token_manager/token_manager.h"

namespace corvane {

// The token a backend read should use: the token manager's current one (refreshed in the
// background, so the page's copy from sign-in may have long expired), else the page's.
std::string usable_token(TokenManager& tokens, std::string_view page_token);

}  // namespace corvane
