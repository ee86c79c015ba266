#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform {

// Where the proxy that carries the agent's requests was named. The first that names one wins, in
// this order; `NoProxy` is a direct connection (X11 headers define `None`).
enum class ProxySource { Policy, System, Environment, NoProxy };

// "policy", "system", "environment", "none": what get_agent_status and the start-up log show.
std::string_view to_string(ProxySource source);

// What machine policy says about the network, before it is checked.
struct NetworkPolicy {
  // Linux: a URL ("http://[user:password@]host:port"); Windows: "host:port" (WinHTTP's syntax).
  std::optional<std::string> proxy{};
  // Hosts that go direct: curl's no_proxy list on Linux, WinHTTP's bypass list on Windows.
  std::optional<std::string> proxy_bypass{};
  std::optional<std::string> proxy_pac_url{};
  // A PEM bundle of the company's own certification authorities, trusted besides the system's.
  std::optional<std::string> ca_file{};

  bool operator==(const NetworkPolicy&) const = default;
};

// How the agent reaches one URL: the proxy it goes through (never with credentials), where that
// proxy was named, and the company's CA bundle in use.
struct NetworkRoute {
  std::optional<std::string> proxy{};
  ProxySource source = ProxySource::NoProxy;
  std::optional<std::string> ca_file{};
  // One line for each network setting of the policy that was refused or cannot be honoured.
  std::vector<std::string> refusals{};
};

// The start-up line naming the route (no credential: `route.proxy` never holds one).
std::string describe(const NetworkRoute& route);

// `proxy` as it may be shown: the "user:password@" part of a URL left out.
std::string proxy_without_credentials(std::string_view proxy);

// A proxy URL libcurl can use: "host:port" or "scheme://[user[:password]@]host[:port][/]", the
// scheme http, https, socks5 or socks5h. The error says what is wrong (and never repeats the
// credentials).
std::optional<std::string> proxy_url_problem(std::string_view proxy);

// The proxy that libcurl's own rules take from the environment for `url`: "http_proxy" for http
// (lower case only), "https_proxy" or "HTTPS_PROXY" for https, else "all_proxy" or "ALL_PROXY";
// none when "no_proxy" ("NO_PROXY") lists the URL's host. `getenv` reads one variable.
struct EnvironmentProxy {
  std::string proxy;
  std::string no_proxy;
};
std::optional<EnvironmentProxy> environment_proxy(
    std::string_view url, const std::function<std::optional<std::string>(const char*)>& getenv);

// Whether a no-proxy list ("*", or host names, domains with or without a leading ".", and IP
// addresses, separated by commas or spaces) names the host of `url`.
bool bypassed(std::string_view url, std::string_view no_proxy);

// "Proxy refused the connection (HTTP 407)": the transports' description of a proxy that answered
// instead of the server. The interface recognises it by this beginning.
inline constexpr char kProxyRefused[] = "Proxy refused the connection";
std::string proxy_refused(long status);

}  // namespace corvane::platform
