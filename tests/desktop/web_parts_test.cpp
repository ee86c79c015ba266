// The window-free parts of the desktop shell: served assets, content policy, grants, page origin.
#include <gtest/gtest.h>

#include "shell/desktop/window/app_page.h"
#include "shell/web_host/content_policy.h"
#include "shell/web_host/embedded_assets.h"
#include "shell/web_host/grant_table.h"

namespace corvane::desktop {
using namespace web_host;
namespace {

TEST(EmbeddedAssets, RootServesTheEntryPageAndEveryAssetItNamesIsCarried) {
  const auto assets = embedded_assets();
  const EmbeddedAsset* entry = find_asset(assets, "/");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->path, "/index.html");
  EXPECT_EQ(find_asset(assets, "/index.html?x=1#top"), entry);
  const auto page = decompress(*entry);
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_NE(page->find("<title>Corvane Duzorirod</title>"), std::string::npos);

  // Every "/assets/..." the page loads is in the table and decompresses to its recorded size.
  for (std::size_t at = page->find("/assets/"); at != std::string::npos;
       at = page->find("/assets/", at + 1)) {
    const auto path = page->substr(at, page->find('"', at) - at);
    const EmbeddedAsset* asset = find_asset(assets, path);
    ASSERT_NE(asset, nullptr) << path;
    EXPECT_TRUE(decompress(*asset)) << path;
  }
  ASSERT_NE(find_asset(assets, "/logo.png"), nullptr);
  EXPECT_EQ(find_asset(assets, "/missing.js"), nullptr);
  EXPECT_EQ(find_asset(assets, "/../index.html"), nullptr);
}

TEST(EmbeddedAssets, ContentTypeFollowsTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-1.js", "text/javascript; charset=utf-8"},
      {"/assets/index-1.css", "text/css; charset=utf-8"},
      {"/logo.png", "image/png"},
      {"/assets/a.svg", "image/svg+xml"},
      {"/assets.d/noext", "application/octet-stream"},
      {"/file.JS", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases)
    EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(ContentPolicy, NamesTheBackendOriginAndItsServiceDomain) {
  EXPECT_EQ(
      content_security_policy("https://abcd.supabase.co"),
      "default-src 'self'; connect-src 'self' https://abcd.supabase.co https://*.supabase.co; "
      "img-src 'self' data: blob: https://abcd.supabase.co; style-src 'self' "
      "'unsafe-inline'; script-src 'self' 'unsafe-inline'");
  // A loopback stand-in has no service domain to widen to.
  EXPECT_EQ(content_security_policy("http://127.0.0.1:54321"),
            "default-src 'self'; connect-src 'self' http://127.0.0.1:54321; img-src 'self' data: "
            "blob: http://127.0.0.1:54321; style-src 'self' 'unsafe-inline'; script-src 'self' "
            "'unsafe-inline'");
  EXPECT_EQ(content_security_policy("https://backend.example:8443").find("*"), std::string::npos)
      << "a two-label domain is not widened to every host of a top-level domain";
}

TEST(GrantTable, GrantsOnlyTheListedBuiltIns) {
  const std::pair<const char*, bool> cases[] = {
      {"plugin:event|listen", true},     {"plugin:event|unlisten", true},
      {"plugin:os|locale", true},        {"plugin:os|platform", true},
      {"plugin:os|hostname", false},     {"plugin:window|show", true},
      {"plugin:window|set_size", false}, {"plugin:process|exit", true},
      {"plugin:process|restart", false}, {"plugin:shell|open", true},
      {"plugin:shell|execute", false},   {"plugin:fs|read_file", false},
      {"plugin:store|set", true},        {"plugin:autostart|enable", true},
      {"plugin:dialog|save", true},      {"plugin:dialog|open", false},
      {"plugin:EVENT|listen", false},
  };
  for (const auto& [name, granted] : cases) {
    const auto call = parse_builtin_call(name);
    ASSERT_TRUE(call) << name;
    EXPECT_EQ(is_granted(*call), granted) << name;
  }
  for (const char* malformed :
       {"plugin:", "plugin:os", "plugin:|locale", "plugin:os|", "os|locale"}) {
    EXPECT_FALSE(parse_builtin_call(malformed)) << malformed;
  }
}

TEST(AppPage, OnlyTheAppOriginIsTheAppAndOnlyWebAndMailLinksOpenOutside) {
  EXPECT_TRUE(is_app_page("corvane://app/index.html"));
  EXPECT_TRUE(is_app_page("corvane://app/#/tracking"));
  EXPECT_FALSE(is_app_page("corvane://app.evil/index.html"));
  EXPECT_FALSE(is_app_page("corvane://other/index.html"));
  EXPECT_FALSE(is_app_page("http://127.0.0.1/corvane://app/"));
  EXPECT_FALSE(is_app_page("about:blank"));

  for (const char* uri : {"https://example.com/a", "http://example.com", "mailto:rh@example.com",
                          "HTTPS://example.com"}) {
    EXPECT_TRUE(opens_externally(uri)) << uri;
  }
  for (const char* uri :
       {"file:///etc/passwd", "javascript:alert(1)", "tel:+15145550000", "corvane://app/index.html",
        "https:", "https://", "data:text/html,x", "ftp://example.com"}) {
    EXPECT_FALSE(opens_externally(uri)) << uri;
  }
}

}  // namespace
}  // namespace corvane::desktop
