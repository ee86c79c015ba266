#include "platform/windows/winhttp_network.h"

#include <fmt/format.h>

#include "platform/windows/wide_text.h"

#ifndef WINHTTP_AUTOLOGON_SECURITY_LEVEL_PROXY_ONLY
#define WINHTTP_AUTOLOGON_SECURITY_LEVEL_PROXY_ONLY 3
#endif

namespace corvane::platform {
namespace {

// A PAC file or WPAD that could not be read is asked again after this long, not at every request.
constexpr auto kPacRetry = std::chrono::minutes(5);

struct IeProxyConfig {
  bool auto_detect = false;
  std::wstring auto_config_url;
  std::wstring proxy;
  std::wstring bypass;
};

std::wstring take(LPWSTR text) {
  if (text == nullptr) return {};
  std::wstring out(text);
  GlobalFree(text);
  return out;
}

// The logged-on user's Internet settings (what browsers use).
IeProxyConfig user_internet_settings() {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return {};
  return {config.fAutoDetect != FALSE, take(config.lpszAutoConfigUrl), take(config.lpszProxy),
          take(config.lpszProxyBypass)};
}

// WinHTTP's own setting (netsh winhttp set proxy).
std::wstring winhttp_default_proxy() {
  WINHTTP_PROXY_INFO info{};
  if (!WinHttpGetDefaultProxyConfiguration(&info)) return {};
  std::wstring proxy = take(info.lpszProxy);
  take(info.lpszProxyBypass);
  return info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY ? proxy : std::wstring();
}

bool automatic_proxy_available() {
  HINTERNET probe = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, 0);
  if (probe == nullptr) return false;
  WinHttpCloseHandle(probe);
  return true;
}

// scheme://host[:port] of `url`: PAC answers are kept per origin.
std::wstring origin_of(const std::wstring& url) {
  const auto scheme_end = url.find(L"://");
  if (scheme_end == std::wstring::npos) return url;
  return url.substr(0, url.find_first_of(L"/?#", scheme_end + 3));
}

}  // namespace

WinHttpNetwork::WinHttpNetwork(const NetworkPolicy& policy) {
  if (policy.proxy && !policy.proxy->empty()) {
    if (policy.proxy->find('@') != std::string::npos) {
      refusals_.push_back(fmt::format(
          "Policy ProxyServer \"{}\" ignored: it holds credentials (the proxy authenticates the "
          "logged-on user)",
          proxy_without_credentials(*policy.proxy)));
    } else if (policy.proxy->find_first_of(" \t\r\n") != std::string::npos) {
      refusals_.push_back(
          fmt::format("Policy ProxyServer \"{}\" ignored: it contains a space", *policy.proxy));
    } else {
      mode_ = Mode::Named;
      source_ = ProxySource::Policy;
      proxy_ = to_wide(*policy.proxy);
      bypass_ = to_wide(policy.proxy_bypass.value_or(""));
      shown_ = *policy.proxy;
      return;
    }
  }
  if (policy.proxy_pac_url && !policy.proxy_pac_url->empty()) {
    mode_ = Mode::Pac;
    source_ = ProxySource::Policy;
    pac_url_ = to_wide(*policy.proxy_pac_url);
    shown_ = "PAC " + *policy.proxy_pac_url;
    return;
  }
  const auto user = user_internet_settings();
  const bool automatic = automatic_proxy_available();
  if (!user.proxy.empty()) {
    shown_ = from_wide(user.proxy);
  } else if (!user.auto_config_url.empty()) {
    shown_ = "PAC " + from_wide(user.auto_config_url);
  } else if (user.auto_detect) {
    shown_ = std::string("WPAD");
  }
  if (automatic) {
    mode_ = Mode::Automatic;
  } else if (!user.proxy.empty()) {
    mode_ = Mode::Named;
    proxy_ = user.proxy;
    bypass_ = user.bypass;
  } else if (!user.auto_config_url.empty() || user.auto_detect) {
    mode_ = Mode::Pac;
    pac_url_ = user.auto_config_url;
  }
  if (!shown_) {
    if (const auto fallback = winhttp_default_proxy(); !fallback.empty()) {
      shown_ = from_wide(fallback);
    }
  }
  source_ = shown_ ? ProxySource::System : ProxySource::NoProxy;
}

HINTERNET WinHttpNetwork::open_session() const {
  // No user agent: the requests carry only the headers the agent sets, as on Linux.
  switch (mode_) {
    case Mode::Named:
      return WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy_.c_str(),
                         bypass_.empty() ? WINHTTP_NO_PROXY_BYPASS : bypass_.c_str(), 0);
    case Mode::Pac:
      // Each request is given its proxy by prepare_request().
      return WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                         WINHTTP_NO_PROXY_BYPASS, 0);
    case Mode::Automatic:
      return WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                         WINHTTP_NO_PROXY_BYPASS, 0);
    case Mode::Default:
      break;
  }
  return WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                     WINHTTP_NO_PROXY_BYPASS, 0);
}

std::optional<WinHttpNetwork::PacAnswer> WinHttpNetwork::pac_answer(HINTERNET session,
                                                                    const std::wstring& url) const {
  const auto origin = origin_of(url);
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(pac_mutex_);
    if (const auto it = pac_answers_.find(origin);
        it != pac_answers_.end() && (it->second.found || now - it->second.asked < kPacRetry)) {
      return it->second;
    }
  }
  WINHTTP_AUTOPROXY_OPTIONS options{};
  if (pac_url_.empty()) {
    options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  } else {
    options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = pac_url_.c_str();
  }
  // A PAC file behind the company's authentication is fetched as the logged-on user.
  options.fAutoLogonIfChallenged = TRUE;
  WINHTTP_PROXY_INFO info{};
  PacAnswer answer;
  answer.asked = now;
  // Asked without the lock: a PAC download or WPAD may take seconds, and two requests asking at
  // once get the same answer.
  if (WinHttpGetProxyForUrl(session, url.c_str(), &options, &info)) {
    answer.found = true;
    answer.access_type = info.dwAccessType;
    answer.proxy = take(info.lpszProxy);
    answer.bypass = take(info.lpszProxyBypass);
  }
  std::lock_guard lock(pac_mutex_);
  pac_answers_[origin] = answer;
  return answer;
}

void WinHttpNetwork::prepare_request(HINTERNET session, HINTERNET request,
                                     const std::wstring& url) const {
  if (mode_ == Mode::Pac) {
    // No answer from the PAC file or WPAD: the request goes direct, as browsers do.
    if (const auto answer = pac_answer(session, url); answer && answer->found) {
      WINHTTP_PROXY_INFO info{};
      info.dwAccessType = answer->access_type;
      info.lpszProxy = answer->proxy.empty() ? nullptr : const_cast<LPWSTR>(answer->proxy.c_str());
      info.lpszProxyBypass =
          answer->bypass.empty() ? nullptr : const_cast<LPWSTR>(answer->bypass.c_str());
      WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &info, sizeof info);
    }
  }
  // The logged-on user's Negotiate/NTLM credentials to the proxy alone, never to the backend.
  // Windows before that level keeps its default (intranet only).
  DWORD level = WINHTTP_AUTOLOGON_SECURITY_LEVEL_PROXY_ONLY;
  WinHttpSetOption(request, WINHTTP_OPTION_AUTOLOGON_POLICY, &level, sizeof level);
}

NetworkRoute WinHttpNetwork::route(std::string_view) const {
  NetworkRoute route;
  route.proxy = shown_;
  route.source = source_;
  route.refusals = refusals_;
  return route;
}

}  // namespace corvane::platform
