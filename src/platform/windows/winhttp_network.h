#pragma once

#include <windows.h>
// windows.h first
#include <winhttp.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/network_route.h"

namespace corvane::platform {

// The company's network as WinHTTP reaches it, chosen once for the process: the proxy machine
// policy names (ProxyServer and ProxyBypass, or ProxyPacUrl), else the system's as browsers find
// it (automatic proxy where Windows has it, else the user's Internet settings: their proxy, their
// PAC file or WPAD), else WinHTTP's own setting. The logged-on user's credentials (Negotiate,
// NTLM) are offered to the proxy and to no server. Certificates: the system's trust store, where
// Group Policy installs the company's CA.
class WinHttpNetwork {
 public:
  explicit WinHttpNetwork(const NetworkPolicy& policy);

  // A WinHTTP session for one conversation; null with GetLastError() set on failure.
  HINTERNET open_session() const;

  // Right after WinHttpOpenRequest: the PAC file's proxy for `url` when one decides (asked once
  // per origin), and the automatic logon policy.
  void prepare_request(HINTERNET session, HINTERNET request, const std::wstring& url) const;

  NetworkRoute route(std::string_view url) const;

 private:
  // Named: one proxy (and bypass list) for every request; Pac: a PAC file or WPAD decides per
  // origin; Automatic: Windows decides (WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY); Default: WinHTTP's
  // own setting (netsh winhttp).
  enum class Mode { Named, Pac, Automatic, Default };

  struct PacAnswer {
    bool found = false;
    DWORD access_type = WINHTTP_ACCESS_TYPE_NO_PROXY;
    std::wstring proxy;
    std::wstring bypass;
    std::chrono::steady_clock::time_point asked;
  };
  std::optional<PacAnswer> pac_answer(HINTERNET session, const std::wstring& url) const;

  Mode mode_ = Mode::Default;
  ProxySource source_ = ProxySource::NoProxy;
  std::wstring proxy_;
  std::wstring bypass_;
  std::wstring pac_url_;  // empty with Mode::Pac: WPAD
  // What route() shows.
  std::optional<std::string> shown_;
  std::vector<std::string> refusals_;

  mutable std::mutex pac_mutex_;
  mutable std::map<std::wstring, PacAnswer> pac_answers_;
};

}  // namespace corvane::platform
