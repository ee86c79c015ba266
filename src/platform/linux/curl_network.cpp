#include "platform/linux/curl_network.h"

#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <utility>

#include "platform/small_files.h"

namespace corvane::platform {
namespace {

constexpr const char* kProxyVariables[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                           "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
constexpr std::string_view kPemCertificate = "-----BEGIN CERTIFICATE-----";

// The handshake runs inside curl_easy_perform on the calling thread.
thread_local std::string refused_issuer;

std::string name_text(const X509_NAME* name) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr) return {};
  X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string out(data != nullptr && size > 0 ? data : "",
                  size > 0 ? static_cast<std::size_t>(size) : 0);
  BIO_free(bio);
  return out;
}

// OpenSSL's verdict on each certificate of the chain, left as it is; the first refused one's
// issuer is noted for the error text.
int note_refused_issuer(int ok, X509_STORE_CTX* store) {
  if (ok == 0 && refused_issuer.empty()) {
    if (X509* cert = X509_STORE_CTX_get_current_cert(store); cert != nullptr) {
      refused_issuer = name_text(X509_get_issuer_name(cert));
    }
  }
  return ok;
}

CURLcode watch_verification(CURL*, void* ssl_ctx, void*) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  SSL_CTX_set_verify(ctx, SSL_CTX_get_verify_mode(ctx), note_refused_issuer);
  return CURLE_OK;
}

}  // namespace

CurlNetwork::CurlNetwork(const NetworkPolicy& policy, const Getenv& getenv,
                         const std::string& system_ca_bundle) {
  for (const char* name : kProxyVariables) {
    if (auto value = getenv(name)) environment_.emplace(name, std::move(*value));
  }
  if (policy.proxy && !policy.proxy->empty()) {
    if (auto problem = proxy_url_problem(*policy.proxy)) {
      refusals_.push_back(fmt::format("Policy proxy \"{}\" ignored: it {}",
                                      proxy_without_credentials(*policy.proxy), *problem));
    } else {
      policy_proxy_ = *policy.proxy;
      policy_no_proxy_ = policy.proxy_bypass.value_or("");
    }
  }
  if (policy.proxy_pac_url && !policy.proxy_pac_url->empty()) {
    refusals_.push_back(
        fmt::format("Policy proxy_pac_url \"{}\" ignored: PAC files are not supported on Linux "
                    "(name the proxy with \"proxy\")",
                    *policy.proxy_pac_url));
  }
  if (policy.ca_file && !policy.ca_file->empty()) {
    auto company = read_small_file(*policy.ca_file);
    if (!company) {
      refusals_.push_back(
          fmt::format("Policy ca_file \"{}\" ignored: {}", *policy.ca_file, company.error()));
    } else if (company->find(kPemCertificate) == std::string::npos) {
      refusals_.push_back(fmt::format("Policy ca_file \"{}\" ignored: it holds no PEM certificate",
                                      *policy.ca_file));
    } else {
      auto system = read_small_file(system_ca_bundle);
      if (!system) {
        refusals_.push_back(
            fmt::format("The system's CA bundle \"{}\" cannot be read ({}): only "
                        "the company's CA file is trusted",
                        system_ca_bundle, system.error()));
      }
      ca_file_ = *policy.ca_file;
      ca_bundle_ = system.value_or("") + "\n" + *company + "\n";
    }
  }
}

CurlNetwork::Choice CurlNetwork::choose(std::string_view url) const {
  if (policy_proxy_) {
    if (bypassed(url, policy_no_proxy_)) return {std::nullopt, {}, ProxySource::Policy};
    return {policy_proxy_, policy_no_proxy_, ProxySource::Policy};
  }
  const auto found = environment_proxy(url, [this](const char* name) -> std::optional<std::string> {
    const auto it = environment_.find(name);
    if (it == environment_.end()) return std::nullopt;
    return it->second;
  });
  if (found) return {found->proxy, found->no_proxy, ProxySource::Environment};
  return {};
}

NetworkRoute CurlNetwork::route(std::string_view url) const {
  const auto choice = choose(url);
  NetworkRoute route;
  if (choice.proxy) route.proxy = proxy_without_credentials(*choice.proxy);
  route.source = choice.proxy ? choice.source : ProxySource::NoProxy;
  route.ca_file = ca_file_;
  route.refusals = refusals_;
  return route;
}

void CurlNetwork::apply(CURL* curl, std::string_view url) const {
  const auto choice = choose(url);
  // An empty proxy also keeps libcurl from reading the environment on its own.
  curl_easy_setopt(curl, CURLOPT_PROXY, choice.proxy ? choice.proxy->c_str() : "");
  curl_easy_setopt(curl, CURLOPT_NOPROXY, choice.no_proxy.c_str());
  // The URL's credentials, in whichever scheme the proxy offers (Basic, Digest, NTLM).
  curl_easy_setopt(curl, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
  if (!ca_bundle_.empty()) {
    curl_blob blob{const_cast<char*>(ca_bundle_.data()), ca_bundle_.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
    // An inspecting proxy reached over TLS shows a certificate of the same company CA.
    curl_easy_setopt(curl, CURLOPT_PROXY_CAINFO_BLOB, &blob);
  }
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, watch_verification);
}

std::string take_refused_issuer() {
  return std::exchange(refused_issuer, {});
}

void forget_refused_issuer() {
  refused_issuer.clear();
}

}  // namespace corvane::platform
