#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace corvane::desktop {

// Serves the embedded interface under the app scheme of `context`, every answer carrying
// `content_security_policy` as its Content-Security-Policy header.
void register_asset_scheme(WebKitWebContext* context, std::string content_security_policy);

}  // namespace corvane::desktop
