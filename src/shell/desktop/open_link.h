#pragma once

#include <expected>
#include <string>

namespace corvane::desktop {

// Opens a link in the desktop's default handler for it; on failure, "Cannot open link: <why>".
std::expected<void, std::string> open_link(const std::string& uri);

}  // namespace corvane::desktop
