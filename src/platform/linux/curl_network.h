#pragma once

#include <curl/curl.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/network_route.h"

namespace corvane::platform {

// The network half of the curl transport, chosen once for the process: the proxy machine policy
// names, else the one the environment names for each URL (libcurl's own rules, applied here so
// that what the status shows is what is used), else none; and the company's CA bundle trusted on
// top of the system's. Verification is never turned off.
class CurlNetwork {
 public:
  using Getenv = std::function<std::optional<std::string>(const char*)>;
  // `system_ca_bundle`: the path of the system's PEM bundle that libcurl trusts by default.
  CurlNetwork(const NetworkPolicy& policy, const Getenv& getenv,
              const std::string& system_ca_bundle);

  NetworkRoute route(std::string_view url) const;

  // Sets the proxy, its authentication and the trusted CAs on `curl` for a request to `url`.
  void apply(CURL* curl, std::string_view url) const;

 private:
  // The proxy for `url` with its credentials, and the hosts it is not used for.
  struct Choice {
    std::optional<std::string> proxy;
    std::string no_proxy;
    ProxySource source = ProxySource::NoProxy;
  };
  Choice choose(std::string_view url) const;

  std::optional<std::string> policy_proxy_;
  std::string policy_no_proxy_;
  std::map<std::string, std::string, std::less<>> environment_;
  std::optional<std::string> ca_file_;
  // The system's bundle followed by the company's; empty when no company bundle is in use.
  std::string ca_bundle_;
  std::vector<std::string> refusals_;
};

// The issuer of the certificate that the last TLS handshake on this thread refused (RFC 2253
// form), and forgets it; empty when none was refused.
std::string take_refused_issuer();
void forget_refused_issuer();

}  // namespace corvane::platform
