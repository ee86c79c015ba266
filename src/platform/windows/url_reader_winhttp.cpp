#include <windows.h>
// windows.h first
#include <winhttp.h>

#include "platform/url_reader.h"
#include "platform/windows/wide_text.h"

namespace corvane::platform {

std::optional<UrlSchemeAndHost> read_url_scheme_and_host(std::string_view url) {
  const std::wstring wide = to_wide(url);
  if (wide.empty()) return std::nullopt;
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) {
    return std::nullopt;
  }
  return UrlSchemeAndHost{from_wide(std::wstring_view(parts.lpszScheme, parts.dwSchemeLength)),
                          from_wide(std::wstring_view(parts.lpszHostName, parts.dwHostNameLength))};
}

}  // namespace corvane::platform
