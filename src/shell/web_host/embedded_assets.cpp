#include "shell/web_host/embedded_assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace corvane::web_host {

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> assets, std::string_view path) {
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty() || path == "/") path = "/index.html";
  const auto found =
      std::ranges::find_if(assets, [&](const EmbeddedAsset& a) { return a.path == path; });
  return found == assets.end() ? nullptr : &*found;
}

std::expected<std::string, std::string> decompress(const EmbeddedAsset& asset) {
  std::string out(asset.size, '\0');
  size_t size = out.size();
  const auto result = BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &size,
                                              reinterpret_cast<uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.size) {
    return std::unexpected("cannot decompress " + std::string(asset.path));
  }
  return out;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> types{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    const auto ext = path.substr(dot);
    for (const auto& [suffix, type] : types) {
      if (suffix == ext) return type;
    }
  }
  return "application/octet-stream";
}

}  // namespace corvane::web_host
