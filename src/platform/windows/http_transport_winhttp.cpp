#include "platform/windows/http_transport_winhttp.h"

#include <winsock2.h>
// winsock2.h before windows.h
#include <windows.h>
// windows.h first
#include <winhttp.h>

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/windows/wide_text.h"

namespace corvane::platform {
namespace {

// libcurl's words for the same failures, so that the agent's messages read alike on both systems.
constexpr const char* kTotalLimitReached = "Timeout was reached: the total time limit passed";

struct InternetHandleDeleter {
  void operator()(void* h) const {
    if (h != nullptr) WinHttpCloseHandle(h);
  }
};
using InternetHandle = std::unique_ptr<void, InternetHandleDeleter>;

std::string winhttp_error_text(DWORD code) {
  static const HMODULE module = GetModuleHandleW(L"winhttp.dll");
  if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
    return fmt::format("WinHTTP error {}: {}", code, windows_error_text(code, module));
  }
  return fmt::format("WinHTTP error {}: {}", code, windows_error_text(code));
}

DWORD timeout_ms(std::chrono::milliseconds limit) {
  return static_cast<DWORD>(std::clamp<long long>(limit.count(), 1, 0x7FFFFFFF));
}

const wchar_t* verb(HttpMethod method) {
  switch (method) {
    case HttpMethod::Get:
      return L"GET";
    case HttpMethod::Post:
      return L"POST";
    case HttpMethod::Patch:
      return L"PATCH";
  }
  return L"GET";
}

// Ends a synchronous request from another thread: closing the request handle makes the WinHTTP
// call in progress fail at once. The handle is closed once, here or by its owner.
class RequestAborter {
 public:
  explicit RequestAborter(HINTERNET request) : request_(request) {}

  void abort(const char* reason) {
    std::lock_guard lock(mutex_);
    if (request_ == nullptr) return;
    WinHttpCloseHandle(request_);
    request_ = nullptr;
    reason_ = reason;
  }

  // Called by the owner once no WinHTTP call is in progress; closes the handle if still open.
  const char* finish() {
    std::lock_guard lock(mutex_);
    if (request_ != nullptr) WinHttpCloseHandle(request_);
    request_ = nullptr;
    return reason_;
  }

  const char* reason() {
    std::lock_guard lock(mutex_);
    return reason_;
  }

 private:
  std::mutex mutex_;
  HINTERNET request_;
  const char* reason_ = nullptr;
};

// Aborts the request when the total time limit passes, unless released first.
class Deadline {
 public:
  Deadline(RequestAborter& aborter, std::optional<std::chrono::milliseconds> limit) {
    if (!limit) return;
    thread_ = std::thread([this, &aborter, limit] {
      std::unique_lock lock(mutex_);
      if (!cv_.wait_for(lock, *limit, [this] { return released_; })) {
        aborter.abort(kTotalLimitReached);
      }
    });
  }
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool released_ = false;
  std::thread thread_;
};

struct ParsedUrl {
  bool secure = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path_and_query;
};

std::expected<ParsedUrl, std::string> parse_url(const std::string& url) {
  const std::wstring wide = to_wide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (wide.empty() || !WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) {
    return std::unexpected(fmt::format("URL rejected: {}", winhttp_error_text(GetLastError())));
  }
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    return std::unexpected(std::string("URL rejected: only http and https are allowed"));
  }
  ParsedUrl out;
  out.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  out.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  out.port = parts.nPort;
  out.path_and_query.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  out.path_and_query.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (out.path_and_query.empty()) out.path_and_query = L"/";
  return out;
}

std::string query_text_header(HINTERNET request, DWORD which) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return {};
  }
  value.resize(size / sizeof(wchar_t));
  return from_wide(value);
}

// The body length the answer announces, when it announces one that its body must reach.
std::optional<std::uint64_t> announced_length(HINTERNET request, DWORD status) {
  if (status < 200 || status == 204 || status == 304) return std::nullopt;
  if (!query_text_header(request, WINHTTP_QUERY_TRANSFER_ENCODING).empty()) return std::nullopt;
  const std::string text = query_text_header(request, WINHTTP_QUERY_CONTENT_LENGTH);
  if (text.empty() || text.size() > 19 ||
      !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return std::stoull(text);
}

class WinHttpSession final : public HttpSession {
 public:
  WinHttpSession(InternetHandle session, HttpLimits limits)
      : session_(std::move(session)), limits_(std::move(limits)) {}

  std::expected<HttpResponse, std::string> send(const HttpRequest& request) override {
    if (limits_.cancel != nullptr && limits_.cancel->requested()) {
      return std::unexpected(std::string("Request cancelled: the agent is stopping"));
    }
    const auto url = parse_url(request.url);
    if (!url) return std::unexpected(url.error());

    const InternetHandle connection(
        WinHttpConnect(session_.get(), url->host.c_str(), url->port, 0));
    if (!connection) return std::unexpected(winhttp_error_text(GetLastError()));

    const wchar_t* accept[] = {L"*/*", nullptr};
    const HINTERNET handle =
        WinHttpOpenRequest(connection.get(), verb(request.method), url->path_and_query.c_str(),
                           nullptr, WINHTTP_NO_REFERER, accept,
                           (url->secure ? WINHTTP_FLAG_SECURE : 0) | WINHTTP_FLAG_ESCAPE_DISABLE);
    if (handle == nullptr) return std::unexpected(winhttp_error_text(GetLastError()));
    RequestAborter aborter(handle);

    // No redirect is followed: a 3xx is the answer.
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(handle, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    // The connect limit covers name resolution and the connection; the stall limit every wait for
    // the next bytes to go out or come in. With a total limit no single wait may outlast it:
    // closing the handle from another thread (below) does not interrupt a waiting call on every
    // WinHTTP (Wine's carries on until its own timeout).
    const DWORD wait =
        timeout_ms(limits_.total ? std::min(limits_.stall, *limits_.total) : limits_.stall);
    WinHttpSetTimeouts(handle, static_cast<int>(timeout_ms(limits_.connect)),
                       static_cast<int>(timeout_ms(limits_.connect)), static_cast<int>(wait),
                       static_cast<int>(wait));
    // The wait for the response's headers has a timeout of its own.
    DWORD response_timeout = wait;
    WinHttpSetOption(handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_timeout,
                     sizeof response_timeout);

    const auto deadline_at =
        std::chrono::steady_clock::now() + limits_.total.value_or(std::chrono::milliseconds(0));
    auto result = [&] {
      std::optional<StopSignal::Callback> on_cancel;
      if (limits_.cancel != nullptr) {
        on_cancel.emplace(*limits_.cancel, [&aborter] {
          aborter.abort("Request cancelled: the agent is stopping");
        });
      }
      const Deadline deadline(aborter, limits_.total);
      return exchange(handle, request);
    }();
    const char* reason = aborter.finish();
    if (reason == nullptr && limits_.total && std::chrono::steady_clock::now() >= deadline_at) {
      reason = kTotalLimitReached;
    }
    if (reason != nullptr) {
      if (!result) return std::unexpected(std::string(reason));
      if (result->body) result->body = std::unexpected(std::string(reason));
    }
    return result;
  }

 private:
  std::expected<HttpResponse, std::string> exchange(HINTERNET handle, const HttpRequest& request) {
    std::wstring headers;
    for (const auto& [name, value] : request.headers) {
      headers += to_wide(name) + L": " + to_wide(value) + L"\r\n";
    }
    const void* body = request.body ? request.body->data() : WINHTTP_NO_REQUEST_DATA;
    const DWORD body_size = request.body ? static_cast<DWORD>(request.body->size()) : 0;
    if (!WinHttpSendRequest(handle,
                            headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                            headers.empty() ? 0 : static_cast<DWORD>(-1L), const_cast<void*>(body),
                            body_size, body_size, 0) ||
        !WinHttpReceiveResponse(handle, nullptr)) {
      return std::unexpected(failure_text(GetLastError()));
    }
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
      return std::unexpected(winhttp_error_text(GetLastError()));
    }
    HttpResponse response{static_cast<long>(status), std::string(),
                          query_text_header(handle, WINHTTP_QUERY_CONTENT_TYPE),
                          query_text_header(handle, WINHTTP_QUERY_RETRY_AFTER),
                          query_text_header(handle, WINHTTP_QUERY_DATE)};
    // A connection that closes before the announced length is a read failure, not a shorter body
    // (Wine's WinHttpReadData just reports the end).
    const auto announced = announced_length(handle, status);
    std::string body_text;
    char buf[16384];
    while (true) {
      DWORD read = 0;
      if (!WinHttpReadData(handle, buf, sizeof buf, &read)) {
        response.body = std::unexpected(failure_text(GetLastError()));
        return response;
      }
      if (read == 0) break;
      body_text.append(buf, read);
    }
    if (announced && body_text.size() < *announced) {
      response.body = std::unexpected(
          fmt::format("Transferred a partial file: end of response with {} bytes missing",
                      *announced - body_text.size()));
      return response;
    }
    response.body = std::move(body_text);
    return response;
  }

  // A wait that timed out is the stall limit (Windows answers ERROR_WINHTTP_TIMEOUT, Wine the
  // socket's WSAETIMEDOUT).
  std::string failure_text(DWORD code) const {
    if (code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT) {
      return fmt::format("Operation too slow: nothing received for {} ms", limits_.stall.count());
    }
    return winhttp_error_text(code);
  }

  InternetHandle session_;
  HttpLimits limits_;
};

class WinHttpTransport final : public HttpTransport {
 public:
  std::expected<std::unique_ptr<HttpSession>, std::string> open_session(
      const HttpLimits& limits) const override {
    // No user agent: the requests carry only the headers the agent sets, as on Linux.
    InternetHandle session(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return std::unexpected(winhttp_error_text(GetLastError()));
    return std::make_unique<WinHttpSession>(std::move(session), limits);
  }
};

}  // namespace

std::shared_ptr<const HttpTransport> winhttp_transport() {
  static const auto transport = std::make_shared<const WinHttpTransport>();
  return transport;
}

}  // namespace corvane::platform
