#pragma once

#include <string_view>

#include "shell/web_host/app_page.h"

namespace corvane::desktop {

// The interface is served under this scheme and host; its entry address is kAppEntry.
inline constexpr std::string_view kAppScheme = "corvane";
inline constexpr std::string_view kAppOrigin = "corvane://app";
inline constexpr std::string_view kAppEntry = "corvane://app/index.html";

// Whether an address belongs to the app's own page (and so may use the command channel).
inline bool is_app_page(std::string_view uri) {
  return web_host::is_on_origin(kAppOrigin, uri);
}

using web_host::opens_externally;

}  // namespace corvane::desktop
