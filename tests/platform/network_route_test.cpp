// The choice of proxy and trusted CAs that the Linux transport applies to each request.
#include <gmock/gmock.h>

#include <fstream>
#include <map>

#include "platform/linux/curl_network.h"
#include "platform/network_route.h"
#include "support/temp_dir.h"

namespace corvane::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

CurlNetwork::Getenv environment(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    const auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(ProxyUrl, CredentialsNeverShow) {
  struct Case {
    std::string proxy, shown;
  } cases[] = {
      {"http://alice:s3cr%40t@proxy.corp:3128", "http://proxy.corp:3128"},
      {"http://alice@proxy.corp:3128/", "http://proxy.corp:3128/"},
      {"proxy.corp:3128", "proxy.corp:3128"},
      {"socks5h://u:p@[::1]:1080", "socks5h://[::1]:1080"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(proxy_without_credentials(c.proxy), c.shown) << c.proxy;
    EXPECT_EQ(proxy_url_problem(c.proxy), std::nullopt) << c.proxy;
  }
}

TEST(ProxyUrl, WhatIsNotAProxyIsSaidWithoutItsCredentials) {
  struct Case {
    std::string proxy, problem;
  } cases[] = {
      {"ftp://u:pw@proxy.corp:21", "has the scheme \"ftp\" (http, https, socks5 or socks5h)"},
      {"http://u:pw@:3128", "has no host"},
      {"http://proxy.corp:31a8", "has a port that is not a number"},
      {"http://proxy.corp:3128/wpad.dat", "has a path (a proxy is scheme, host and port)"},
      {"http://proxy corp:3128", "contains a space"},
      {"http://[::1:3128", "is not a proxy URL (unbalanced brackets)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(proxy_url_problem(c.proxy), c.problem) << c.proxy;
    EXPECT_THAT(proxy_url_problem(c.proxy).value_or(""), Not(HasSubstr("pw"))) << c.proxy;
  }
}

TEST(EnvironmentProxy, FollowsLibcurlsRules) {
  struct Case {
    std::string url;
    std::map<std::string, std::string> env;
    std::optional<std::string> proxy;
  } cases[] = {
      {"https://x.supabase.co", {{"https_proxy", "http://a:1"}}, "http://a:1"},
      {"https://x.supabase.co", {{"HTTPS_PROXY", "http://b:1"}}, "http://b:1"},
      {"https://x.supabase.co", {{"http_proxy", "http://a:1"}}, std::nullopt},
      {"http://127.0.0.1:5", {{"http_proxy", "http://a:1"}}, "http://a:1"},
      // Upper case HTTP_PROXY can come from a request header in a CGI program: never read.
      {"http://127.0.0.1:5", {{"HTTP_PROXY", "http://a:1"}}, std::nullopt},
      {"https://x.supabase.co", {{"all_proxy", "http://c:1"}}, "http://c:1"},
      {"https://x.supabase.co", {{"https_proxy", ""}, {"ALL_PROXY", "http://c:1"}}, "http://c:1"},
      {"https://x.supabase.co",
       {{"https_proxy", "http://a:1"}, {"no_proxy", "supabase.co"}},
       std::nullopt},
      {"https://x.supabase.co",
       {{"https_proxy", "http://a:1"}, {"NO_PROXY", ".supabase.co"}},
       std::nullopt},
      {"https://x.supabase.co", {{"https_proxy", "http://a:1"}, {"no_proxy", "*"}}, std::nullopt},
      {"https://notsupabase.co",
       {{"https_proxy", "http://a:1"}, {"no_proxy", "supabase.co"}},
       "http://a:1"},
      {"http://[::1]:5",
       {{"http_proxy", "http://a:1"}, {"no_proxy", "localhost, [::1]"}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    const auto found = environment_proxy(c.url, environment(c.env));
    EXPECT_EQ(found ? std::optional(found->proxy) : std::nullopt, c.proxy) << c.url;
  }
}

struct CurlNetworkTest : ::testing::Test {
  testing::TempDir dir;
  std::string system_bundle = (dir / "system.pem").string();
  void SetUp() override {
    std::ofstream(system_bundle)
        << "-----BEGIN CERTIFICATE-----\nsystem\n-----END CERTIFICATE-----\n";
  }
};

// One order: policy, then the environment, then none; what route() shows never has a credential.
TEST_F(CurlNetworkTest, PolicyThenEnvironmentThenDirect) {
  const auto env = environment({{"https_proxy", "http://env:3128"}});
  const std::string url = "https://x.supabase.co";

  const CurlNetwork by_policy({.proxy = "http://alice:pw@corp:8080"}, env, system_bundle);
  const auto route = by_policy.route(url);
  EXPECT_EQ(route.proxy, "http://corp:8080");
  EXPECT_EQ(route.source, ProxySource::Policy);
  EXPECT_EQ(route.ca_file, std::nullopt);
  EXPECT_THAT(describe(route), Not(HasSubstr("pw")));
  EXPECT_EQ(describe(route), "Network: proxy http://corp:8080 from policy, company CA file none");

  const CurlNetwork bypassing({.proxy = "http://corp:8080", .proxy_bypass = "supabase.co"}, env,
                              system_bundle);
  EXPECT_EQ(bypassing.route(url).proxy, std::nullopt);

  const CurlNetwork by_environment({}, env, system_bundle);
  EXPECT_EQ(by_environment.route(url).proxy, "http://env:3128");
  EXPECT_EQ(by_environment.route(url).source, ProxySource::Environment);

  const CurlNetwork direct({}, environment({}), system_bundle);
  EXPECT_EQ(direct.route(url).proxy, std::nullopt);
  EXPECT_EQ(direct.route(url).source, ProxySource::NoProxy);
  EXPECT_EQ(describe(direct.route(url)),
            "Network: direct connection (proxy source none), company CA file none");
}

// A setting that cannot be honoured is named once, and the next source is used; the company's CA
// file is only ever added to what is trusted.
TEST_F(CurlNetworkTest, RefusedSettingsAreNamedAndTheNextSourceUsed) {
  const auto env = environment({{"https_proxy", "http://env:3128"}});
  const auto missing = (dir / "missing.pem").string();
  const auto not_pem = (dir / "company.der").string();
  std::ofstream(not_pem) << "\x30\x82 binary";
  const CurlNetwork network({.proxy = "ftp://bob:pw@corp:21",
                             .proxy_pac_url = "http://wpad/wpad.dat",
                             .ca_file = missing},
                            env, system_bundle);
  const auto route = network.route("https://x.supabase.co");
  EXPECT_EQ(route.proxy, "http://env:3128");
  EXPECT_EQ(route.source, ProxySource::Environment);
  EXPECT_EQ(route.ca_file, std::nullopt);
  EXPECT_THAT(
      route.refusals,
      ElementsAre("Policy proxy \"ftp://corp:21\" ignored: it has the scheme \"ftp\" (http, "
                  "https, socks5 or socks5h)",
                  "Policy proxy_pac_url \"http://wpad/wpad.dat\" ignored: PAC files are not "
                  "supported on Linux (name the proxy with \"proxy\")",
                  "Policy ca_file \"" + missing + "\" ignored: No such file or directory"));

  EXPECT_THAT(
      CurlNetwork({.ca_file = not_pem}, env, system_bundle).route("https://x").refusals,
      ElementsAre("Policy ca_file \"" + not_pem + "\" ignored: it holds no PEM certificate"));

  const auto company = (dir / "company.pem").string();
  std::ofstream(company) << "-----BEGIN CERTIFICATE-----\ncompany\n-----END CERTIFICATE-----\n";
  const auto with_ca = CurlNetwork({.ca_file = company}, env, system_bundle).route("https://x");
  EXPECT_EQ(with_ca.ca_file, company);
  EXPECT_THAT(with_ca.refusals, ::testing::IsEmpty());
}

}  // namespace
}  // namespace corvane::platform
