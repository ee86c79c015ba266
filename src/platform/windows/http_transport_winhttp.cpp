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
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/windows/wide_text.h"
#include "platform/windows/winhttp_network.h"

namespace corvane::platform {
namespace {

// libcurl's words for the same failures, so that the agent's messages read alike on both systems.
constexpr const char* kTotalLimitReached = "Timeout was reached: the total time limit passed";
constexpr const char* kCancelled = "Request cancelled: the agent is stopping";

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

// The request handle, closed once by whichever thread comes first: the worker when its calls are
// done, or the caller at a stop or the total limit, which makes the WinHTTP call in progress fail
// at once on Windows.
class RequestHandle {
 public:
  explicit RequestHandle(HINTERNET request) : request_(request) {}

  void close() {
    std::lock_guard lock(mutex_);
    if (request_ != nullptr) WinHttpCloseHandle(request_);
    request_ = nullptr;
  }

 private:
  std::mutex mutex_;
  HINTERNET request_;
};

// What a request's worker thread and the caller share. The caller stops waiting at a stop or at
// the total limit, and the worker may still be inside WinHTTP then (Wine's calls carry on after
// their handle is closed, until their own timeout): the worker owns everything it touches, the
// session and connection handles included, and leaves nothing behind when it ends.
struct RequestInFlight {
  std::shared_ptr<void> session;
  InternetHandle connection;
  RequestHandle request;
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::expected<HttpResponse, std::string>> result;
  const char* stopped = nullptr;

  RequestInFlight(std::shared_ptr<void> s, InternetHandle c, HINTERNET handle)
      : session(std::move(s)), connection(std::move(c)), request(handle) {}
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

// A wait that timed out is the stall limit (Windows answers ERROR_WINHTTP_TIMEOUT, Wine the
// socket's WSAETIMEDOUT).
std::string failure_text(DWORD code, std::chrono::milliseconds stall) {
  if (code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT) {
    return fmt::format("Operation too slow: nothing received for {} ms", stall.count());
  }
  return winhttp_error_text(code);
}

std::expected<HttpResponse, std::string> exchange(HINTERNET handle, const HttpRequest& request,
                                                  std::chrono::milliseconds stall) {
  std::wstring headers;
  for (const auto& [name, value] : request.headers) {
    headers += to_wide(name) + L": " + to_wide(value) + L"\r\n";
  }
  const void* body = request.body ? request.body->data() : WINHTTP_NO_REQUEST_DATA;
  const DWORD body_size = request.body ? static_cast<DWORD>(request.body->size()) : 0;
  if (!WinHttpSendRequest(handle, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                          headers.empty() ? 0 : static_cast<DWORD>(-1L), const_cast<void*>(body),
                          body_size, body_size, 0) ||
      !WinHttpReceiveResponse(handle, nullptr)) {
    return std::unexpected(failure_text(GetLastError(), stall));
  }
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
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
      response.body = std::unexpected(failure_text(GetLastError(), stall));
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

class WinHttpSession final : public HttpSession {
 public:
  WinHttpSession(InternetHandle session, HttpLimits limits, const WinHttpNetwork& network)
      : session_(session.release(), InternetHandleDeleter{}),
        limits_(std::move(limits)),
        network_(network) {}

  std::expected<HttpResponse, std::string> send(const HttpRequest& request) override {
    if (limits_.cancel != nullptr && limits_.cancel->requested()) {
      return std::unexpected(std::string(kCancelled));
    }
    const auto url = parse_url(request.url);
    if (!url) return std::unexpected(url.error());

    InternetHandle connection(WinHttpConnect(session_.get(), url->host.c_str(), url->port, 0));
    if (!connection) return std::unexpected(winhttp_error_text(GetLastError()));

    const wchar_t* accept[] = {L"*/*", nullptr};
    const HINTERNET handle =
        WinHttpOpenRequest(connection.get(), verb(request.method), url->path_and_query.c_str(),
                           nullptr, WINHTTP_NO_REFERER, accept,
                           (url->secure ? WINHTTP_FLAG_SECURE : 0) | WINHTTP_FLAG_ESCAPE_DISABLE);
    if (handle == nullptr) return std::unexpected(winhttp_error_text(GetLastError()));
    const auto flight = std::make_shared<RequestInFlight>(session_, std::move(connection), handle);
    network_.prepare_request(session_.get(), handle, to_wide(request.url));

    // No redirect is followed: a 3xx is the answer.
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(handle, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    // The connect limit covers name resolution and the connection; the stall limit every wait for
    // the next bytes to go out or come in. With a total limit no single wait outlasts it by more
    // than a second, so that a worker left behind at the limit (below) ends soon after it, while
    // the limit itself is always the caller's wake-up.
    const DWORD wait =
        timeout_ms(limits_.total ? std::min(limits_.stall, *limits_.total + std::chrono::seconds(1))
                                 : limits_.stall);
    WinHttpSetTimeouts(handle, static_cast<int>(timeout_ms(limits_.connect)),
                       static_cast<int>(timeout_ms(limits_.connect)), static_cast<int>(wait),
                       static_cast<int>(wait));
    // The wait for the response's headers has a timeout of its own.
    DWORD response_timeout = wait;
    WinHttpSetOption(handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_timeout,
                     sizeof response_timeout);

    // The blocking calls run on a worker, so that a stop or the total limit returns at once
    // whether or not closing the handle interrupts them.
    const auto deadline_at =
        std::chrono::steady_clock::now() + limits_.total.value_or(std::chrono::milliseconds(0));
    std::thread worker([flight, handle, request, stall = limits_.stall] {
      auto result = exchange(handle, request, stall);
      flight->request.close();
      const std::lock_guard lock(flight->mutex);
      flight->result = std::move(result);
      flight->changed.notify_all();
    });

    std::optional<StopSignal::Callback> on_cancel;
    if (limits_.cancel != nullptr) {
      on_cancel.emplace(*limits_.cancel, [&in_flight = *flight] {
        const std::lock_guard lock(in_flight.mutex);
        if (in_flight.stopped == nullptr) in_flight.stopped = kCancelled;
        in_flight.changed.notify_all();
      });
    }
    std::unique_lock lock(flight->mutex);
    const auto answered_or_stopped = [&] {
      return flight->result.has_value() || flight->stopped != nullptr;
    };
    if (!limits_.total) {
      flight->changed.wait(lock, answered_or_stopped);
    } else if (!flight->changed.wait_until(lock, deadline_at, answered_or_stopped)) {
      flight->stopped = kTotalLimitReached;
    }
    std::optional<std::expected<HttpResponse, std::string>> result = std::move(flight->result);
    const char* stopped = flight->stopped;
    lock.unlock();
    // The callback takes the flight's mutex: it is unregistered with that mutex free.
    on_cancel.reset();

    if (result) {
      worker.join();
      // An answer that came after the limit (this thread woken late) is the limit's failure.
      if (limits_.total && std::chrono::steady_clock::now() >= deadline_at) {
        if (!*result) return std::unexpected(std::string(kTotalLimitReached));
        if (!(*result)->body) (*result)->body = std::unexpected(std::string(kTotalLimitReached));
      }
      // The proxy answered for the server, which never saw the request.
      if (*result && (*result)->status == 407) {
        return std::unexpected(proxy_refused((*result)->status));
      }
      return std::move(*result);
    }
    flight->request.close();
    worker.detach();
    return std::unexpected(std::string(stopped));
  }

 private:
  std::shared_ptr<void> session_;
  HttpLimits limits_;
  const WinHttpNetwork& network_;
};

class WinHttpTransport final : public HttpTransport {
 public:
  explicit WinHttpTransport(const NetworkPolicy& policy) : network_(policy) {}

  std::expected<std::unique_ptr<HttpSession>, std::string> open_session(
      const HttpLimits& limits) const override {
    InternetHandle session(network_.open_session());
    if (!session) return std::unexpected(winhttp_error_text(GetLastError()));
    return std::make_unique<WinHttpSession>(std::move(session), limits, network_);
  }

  NetworkRoute route(std::string_view url) const override { return network_.route(url); }

 private:
  WinHttpNetwork network_;
};

}  // namespace

std::shared_ptr<const HttpTransport> winhttp_transport() {
  static const auto transport = std::make_shared<const WinHttpTransport>(NetworkPolicy{});
  return transport;
}

std::shared_ptr<const HttpTransport> winhttp_transport(const NetworkPolicy& policy) {
  return std::make_shared<const WinHttpTransport>(policy);
}

}  // namespace corvane::platform
