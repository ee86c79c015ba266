#include "shell/web_host/asset_response.h"

namespace corvane::web_host {

AssetResponse answer_asset_request(std::span<const EmbeddedAsset> assets, std::string_view path,
                                   std::string_view content_security_policy) {
  AssetResponse response;
  const EmbeddedAsset* asset = find_asset(assets, path);
  if (asset == nullptr) {
    response.status = 404;
    response.reason = "Not Found";
    response.body = "Not found: " + std::string(path);
    return response;
  }
  auto body = decompress(*asset);
  if (!body) {
    response.status = 500;
    response.reason = "Internal Server Error";
    response.body = body.error();
    return response;
  }
  response.reason = "OK";
  response.body = std::move(*body);
  response.headers = {
      {"Content-Security-Policy", std::string(content_security_policy)},
      {"Content-Type", std::string(content_type_for(asset->path))},
      {"X-Content-Type-Options", "nosniff"},
  };
  return response;
}

}  // namespace corvane::web_host
