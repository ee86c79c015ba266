#include "shell/desktop/open_link.h"

#include <gio/gio.h>

namespace corvane::desktop {

std::expected<void, std::string> open_link(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  std::string why = "Cannot open link: " + std::string(error->message);
  g_error_free(error);
  return std::unexpected(why);
}

}  // namespace corvane::desktop
