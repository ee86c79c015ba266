#pragma once

#include <string_view>

namespace corvane::desktop {

// The interface is served under this scheme and host; its entry address is kAppEntry.
inline constexpr std::string_view kAppScheme = "corvane";
inline constexpr std::string_view kAppEntry = "corvane://app/index.html";

// Whether an address belongs to the app's own page (and so may use the command channel).
bool is_app_page(std::string_view uri);

// Whether a link the page opens in a new window may go to the system's default handler.
bool opens_externally(std::string_view uri);

}  // namespace corvane::desktop
