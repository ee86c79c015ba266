#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/web_host/embedded_assets.h"

namespace corvane::web_host {

// What the shell answers to a request for one of the page's files.
struct AssetResponse {
  int status = 200;    // 200, 404 (no such asset) or 500 (the asset cannot be decompressed)
  std::string reason;  // "OK", "Not Found", "Internal Server Error"
  // The file; for an error, a line saying what went wrong.
  std::string body;
  // With 200: Content-Security-Policy, Content-Type and X-Content-Type-Options: nosniff.
  std::vector<std::pair<std::string, std::string>> headers;
};

// The answer to `path` (anything after '?' or '#' ignored, "/" is "/index.html"), every file
// carrying `content_security_policy`.
AssetResponse answer_asset_request(std::span<const EmbeddedAsset> assets, std::string_view path,
                                   std::string_view content_security_policy);

}  // namespace corvane::web_host
