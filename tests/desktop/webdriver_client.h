#pragma once

#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/temp_dir.h"

namespace corvane::testing {

inline int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// The W3C WebDriver protocol against WebKitWebDriver, just what the tests use.
class WebDriverClient {
 public:
  explicit WebDriverClient(std::string origin) : origin_(std::move(origin)) {}

  // Answers the "value" member of the reply; null on a transport failure.
  nlohmann::json call(const std::string& method, const std::string& path,
                      const nlohmann::json& body = nullptr, long timeout_s = 120) const {
    CURL* curl = curl_easy_init();
    std::string response;
    const std::string url = origin_ + path;
    const std::string payload = body.is_null() ? "" : body.dump();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout_s);
    if (method == "POST") curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t n, void* out) {
          static_cast<std::string*>(out)->append(data, size * n);
          return size * n;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
    const CURLcode code = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (code != CURLE_OK) return nullptr;
    const auto reply = nlohmann::json::parse(response, nullptr, false);
    return reply.is_object() ? reply.value("value", nlohmann::json()) : nlohmann::json();
  }

  bool ready() const {
    const auto status = call("GET", "/status", nullptr, 2);
    return status.is_object() && status.value("ready", false);
  }

  // Starts the session; WebKitWebDriver launches `binary` itself.
  bool start_session(const std::string& binary) {
    nlohmann::json caps = {{"capabilities",
                            {{"alwaysMatch",
                              {{"browserName", "corvane-agent"},
                               {"webkitgtk:browserOptions",
                                {{"binary", binary}, {"args", nlohmann::json::array()}}}}}}}};
    const auto reply = call("POST", "/session", caps);
    if (!reply.is_object() || !reply.contains("sessionId")) return false;
    session_ = "/session/" + reply["sessionId"].get<std::string>();
    return true;
  }
  void end_session() {
    if (!session_.empty()) call("DELETE", session_, nullptr, 30);
    session_.clear();
  }

  nlohmann::json script(const std::string& body,
                        const nlohmann::json& args = nlohmann::json::array()) {
    return call("POST", session_ + "/execute/sync", {{"script", body}, {"args", args}});
  }
  // `body` ends by calling arguments[arguments.length - 1] with the answer.
  nlohmann::json async_script(const std::string& body,
                              const nlohmann::json& args = nlohmann::json::array()) {
    return call("POST", session_ + "/execute/async", {{"script", body}, {"args", args}});
  }
  nlohmann::json navigate(const std::string& url) {
    return call("POST", session_ + "/url", {{"url", url}});
  }
  std::string url() {
    const auto value = call("GET", session_ + "/url");
    return value.is_string() ? value.get<std::string>() : "";
  }
  // The element's reference, or empty.
  std::string find(const std::string& css) {
    const auto value =
        call("POST", session_ + "/element", {{"using", "css selector"}, {"value", css}});
    if (!value.is_object() || value.empty() || !value.begin()->is_string()) return {};
    return value.begin()->get<std::string>();
  }
  void type(const std::string& element, const std::string& text) {
    call("POST", session_ + "/element/" + element + "/value", {{"text", text}});
  }
  void click(const std::string& element) {
    call("POST", session_ + "/element/" + element + "/click", nlohmann::json::object());
  }
  // A PNG of the view, base64.
  std::string screenshot() {
    const auto value = call("GET", session_ + "/screenshot");
    return value.is_string() ? value.get<std::string>() : "";
  }

 private:
  std::string origin_;
  std::string session_;
};

}  // namespace corvane::testing
