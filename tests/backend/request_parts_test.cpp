#include "backend/request_parts.h"

#include <cctype>
#include <clocale>
#include <cstdlib>

#include <gtest/gtest.h>

#include "auth/grants.h"
#include "backend/body_text.h"
#include "backend/http_client.h"
#include "backend/url_encoding.h"
#include "support/environment.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i)
    out.append(unit);
  return out;
}

TEST(Excerpt, CutsAfterNCharactersNeverInsideOne) {
  EXPECT_EQ(excerpt("", 200), "");
  EXPECT_EQ(excerpt(repeat("a", 200), 200), repeat("a", 200));
  EXPECT_EQ(excerpt(repeat("a", 201), 200), repeat("a", 200) + "\u2026");
  EXPECT_EQ(excerpt(repeat("\u00e9", 201), 200), repeat("\u00e9", 200) + "\u2026");
  EXPECT_EQ(excerpt(repeat("\U0001F600", 161), 160), repeat("\U0001F600", 160) + "\u2026");
  EXPECT_EQ(excerpt(repeat("\u20ac", 160), 160), repeat("\u20ac", 160));
}

TEST(AuthErrorCode, PrefersErrorCodeAndNeverFallsThroughANonTextOne) {
  struct Case {
    std::string body;
    std::optional<std::string> code;
  };
  const std::vector<Case> cases = {
      {R"({"error_code":"refresh_token_not_found","error":"other"})", "refresh_token_not_found"},
      {R"({"error":"invalid_grant","error_description":"x"})", "invalid_grant"},
      {R"({"error_code":null,"error":"invalid_grant"})", std::nullopt},
      {R"({"error_code":400})", std::nullopt},
      {R"({"error":{"x":1}})", std::nullopt},
      {R"(["invalid_grant"])", std::nullopt},
      {"Bad Gateway", std::nullopt},
      {"<html><body>invalid_grant</body></html>", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(auth_error_code(c.body), c.code) << c.body;
}

TEST(AuthErrorCode, DebugNotation) {
  EXPECT_EQ(debug_notation(std::nullopt), "None");
  EXPECT_EQ(debug_notation("invalid_grant"), R"(Some("invalid_grant"))");
  EXPECT_EQ(debug_notation(R"(a"b\c)"), R"(Some("a\"b\\c"))");
}

TEST(RevokedTest, CodesOrBodyText) {
  EXPECT_TRUE(is_refresh_token_revoked("", "invalid_grant"));
  EXPECT_TRUE(is_refresh_token_revoked("", "refresh_token_not_found"));
  EXPECT_TRUE(is_refresh_token_revoked("", "refresh_token_already_used"));
  EXPECT_FALSE(is_refresh_token_revoked("", "Invalid_Grant"));
  EXPECT_TRUE(is_refresh_token_revoked(R"({"msg":"Invalid Refresh Token: x"})", std::nullopt));
  EXPECT_FALSE(is_refresh_token_revoked(R"({"msg":"invalid refresh token"})", "bad_jwt"));
}

TEST(PercentEncode, KeepsUnreservedBytesOnly) {
  EXPECT_EQ(percent_encode("PC-01.lan_x~"), "PC-01.lan_x~");
  EXPECT_EQ(percent_encode("my pc&ok"), "my%20pc%26ok");
  EXPECT_EQ(percent_encode("poste-\u00e9"), "poste-%C3%A9");
  EXPECT_EQ(percent_encode("x,user_id=eq.y"), "x%2Cuser_id%3Deq.y");
  EXPECT_EQ(percent_encode("6f1c2d3e-0000-4000-8000-00000000000a"),
            "6f1c2d3e-0000-4000-8000-00000000000a");
}

TEST(BackendUrl, PlainHttpOnlyOnLoopback) {
  for (const char* ok :
       {"https://abc.supabase.co/rest/v1/x", "http://127.0.0.1:54321/auth/v1/token",
        "http://localhost:8080/x", "http://[::1]:9/x", "http://127.1.2.3/x"}) {
    EXPECT_TRUE(is_allowed_backend_url(ok)) << ok;
  }
  for (const char* refused :
       {"http://abc.supabase.co/x", "http://127.0.0.1.example.com/x", "http://10.0.0.1/x",
        "ftp://127.0.0.1/x", "file:///etc/passwd", "not a url"}) {
    EXPECT_FALSE(is_allowed_backend_url(refused)) << refused;
  }
}

TEST(CompactJson, MembersInByteOrderWithoutSpaces) {
  const nlohmann::json body = {{"password", "p w"}, {"email", "a@b.c"}, {"Zeta", 1}};
  EXPECT_EQ(compact_json(body), R"({"Zeta":1,"email":"a@b.c","password":"p w"})");
}

TEST(Utf8Lossy, ReplacesUndecodableBytes) {
  EXPECT_EQ(utf8_lossy("caf\xC3\xA9"), "caf\u00e9");
  EXPECT_EQ(utf8_lossy("a\xFF"
                       "b\xC3"),
            "a\uFFFDb\uFFFD");
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD");  // a lone surrogate
}

TEST(BodyText, DecodedByTheNamedCharset) {
  EXPECT_EQ(decode_body_text("caf\xC3\xA9", ""), "caf\u00e9");
  EXPECT_EQ(decode_body_text("caf\xC3\xA9", "application/json; charset=utf-8"), "caf\u00e9");
  EXPECT_EQ(decode_body_text("caf\xE9 \x80", "text/plain; charset=ISO-8859-1"), "caf\u00e9 \u20ac");
  EXPECT_EQ(decode_body_text("caf\xE9", "text/html;charset=\"windows-1252\""), "caf\u00e9");
  EXPECT_EQ(decode_body_text("caf\xE9", "text/plain; format=flowed"), "caf\uFFFD");
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// A GUI toolkit may switch the process to an 8-bit locale, where <cctype> calls bytes >= 0x80
// letters. Encoding must not follow it.
TEST(PercentEncode, IgnoresThe8BitLocaleOfTheProcess) {
  testing::TempDir dir;
  const auto command = "localedef -i fr_FR -f ISO-8859-1 " + (dir / "fr_FR.ISO-8859-1").string() +
                       " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "localedef cannot build a Latin-1 locale";
  testing::set_env("LOCPATH", dir.path().string());
  const char* previous = std::setlocale(LC_CTYPE, nullptr);
  const std::string saved = previous != nullptr ? previous : "C";
  ASSERT_NE(std::setlocale(LC_CTYPE, "fr_FR.ISO-8859-1"), nullptr);
  ASSERT_NE(std::isalnum(0xE9), 0);  // the locale does call \xE9 a letter

  EXPECT_EQ(percent_encode("caf\xE9 \xC3\xA9t\xC3\xA9"), "caf%E9%20%C3%A9t%C3%A9");
  EXPECT_TRUE(is_allowed_backend_url("http://LOCALHOST:54321/x"));

  std::setlocale(LC_CTYPE, saved.c_str());
  testing::unset_env("LOCPATH");
}

}  // namespace
}  // namespace corvane
