#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace corvane::web_host {

// One file of the interface's build, carried Brotli-compressed inside the executable.
struct EmbeddedAsset {
  std::string_view path;  // "/index.html", "/assets/index-….js"
  std::span<const unsigned char> brotli;
  std::size_t size;  // decompressed
};

// The interface's files, as the build packed them.
std::span<const EmbeddedAsset> embedded_assets();

// The asset a request path names: "/" is "/index.html"; anything after '?' or '#' is ignored.
// Null when there is none.
const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> assets, std::string_view path);

std::expected<std::string, std::string> decompress(const EmbeddedAsset& asset);

// The content type sent with a path, by its extension.
std::string_view content_type_for(std::string_view path);

}  // namespace corvane::web_host
