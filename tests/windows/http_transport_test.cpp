// The WinHTTP transport: against the backend stand-in when scripts/test-windows runs one
// (DEVSTACK_ORIGIN), and its limits against a local socket that accepts and never answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <winsock2.h>
// winsock2.h before windows.h
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/url_reader.h"
#include "platform/windows/http_transport_winhttp.h"
#include "support/environment.h"

namespace corvane::testing {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

platform::HttpLimits limits_of(std::optional<std::chrono::milliseconds> total,
                               std::chrono::milliseconds stall,
                               const StopSignal* cancel = nullptr) {
  platform::HttpLimits limits;
  limits.total = total;
  limits.connect = 2000ms;
  limits.stall = stall;
  limits.cancel = cancel;
  return limits;
}

std::unique_ptr<platform::HttpSession> open(const platform::HttpLimits& limits = {}) {
  auto session = platform::winhttp_transport()->open_session(limits);
  EXPECT_TRUE(session) << session.error();
  return std::move(*session);
}

// A loopback port whose connections are accepted by the system and never answered.
class SilentListener {
 public:
  SilentListener() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(socket_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(socket_, 16);
    int len = sizeof addr;
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() {
    closesocket(socket_);
    WSACleanup();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/rest/v1/x"; }

 private:
  SOCKET socket_ = INVALID_SOCKET;
  int port_ = 0;
};

struct StandInTest : ::testing::Test {
  void SetUp() override {
    if (origin.empty()) GTEST_SKIP() << "backend stand-in not running (DEVSTACK_ORIGIN unset)";
  }
  std::string origin = env_value("DEVSTACK_ORIGIN");
  std::string key = env_value("DEVSTACK_ANON_KEY");
};

TEST_F(StandInTest, RefusedPasswordGrantAnswersStatusBodyAndContentType) {
  auto session = open();
  const auto response =
      session->send({platform::HttpMethod::Post,
                     origin + "/auth/v1/token?grant_type=password",
                     {{"apikey", key}, {"Content-Type", "application/json"}},
                     R"({"email":"nobody@corvane.test","password":"wrong \u00e9"})"});
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 400);
  EXPECT_THAT(response->content_type, HasSubstr("application/json"));
  ASSERT_TRUE(response->body);
  EXPECT_THAT(*response->body, HasSubstr("invalid_credentials"));
}

TEST_F(StandInTest, SignInThenReadOwnRowOnTheSameSession) {
  auto session = open();
  const nlohmann::json credentials = {{"email", env_value("DEVSTACK_DEMO_EMAIL")},
                                      {"password", env_value("DEVSTACK_DEMO_PASSWORD")}};
  const auto grant = session->send({platform::HttpMethod::Post,
                                    origin + "/auth/v1/token?grant_type=password",
                                    {{"apikey", key}, {"Content-Type", "application/json"}},
                                    credentials.dump()});
  ASSERT_TRUE(grant) << grant.error();
  ASSERT_EQ(grant->status, 200) << grant->body.value_or(grant->body.error());
  const auto tokens = nlohmann::json::parse(*grant->body);
  const std::string user_id = tokens["user"]["id"];

  const auto row = session->send(
      {platform::HttpMethod::Get,
       origin + "/rest/v1/users?select=id&id=eq." + user_id,
       {{"apikey", key}, {"Authorization", "Bearer " + tokens["access_token"].get<std::string>()}},
       std::nullopt});
  ASSERT_TRUE(row) << row.error();
  EXPECT_EQ(row->status, 200);
  EXPECT_THAT(row->body.value_or(""), HasSubstr(user_id));
}

TEST(WinHttpTransport, ConnectionRefusedIsATransportFailure) {
  // Port 1 on loopback: nothing listens there on these machines.
  auto session = open(limits_of(std::nullopt, 5000ms));
  const auto response =
      session->send({platform::HttpMethod::Get, "http://127.0.0.1:1/rest/v1/x", {}, std::nullopt});
  ASSERT_FALSE(response);
  EXPECT_THAT(response.error(), HasSubstr("WinHTTP error"));
}

// A server that accepts and never answers: the stall limit ends the request, or the total limit
// when it comes first.
TEST(WinHttpTransport, SilentServerEndsAtTheFirstLimitReached) {
  struct Case {
    std::optional<std::chrono::milliseconds> total;
    std::chrono::milliseconds stall;
    std::string error;
  };
  for (const Case& c :
       {Case{std::nullopt, 800ms, "Operation too slow: nothing received for 800 ms"},
        Case{500ms, 30'000ms, "Timeout was reached: the total time limit passed"}}) {
    SCOPED_TRACE(c.error);
    SilentListener listener;
    auto session = open(limits_of(c.total, c.stall));
    const auto start = std::chrono::steady_clock::now();
    const auto response =
        session->send({platform::HttpMethod::Get, listener.url(), {}, std::nullopt});
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(), c.error);
    // Well before the other limit (30 s) would have ended it, however loaded the machine.
    EXPECT_LT(took, 20s);
  }
}

// The agent's exit: the request ends at the stop, not at the stall limit, even where closing its
// handle does not interrupt the call waiting inside WinHTTP (Wine).
TEST(WinHttpTransport, StopRequestEndsTheRequestInProgress) {
  SilentListener listener;
  StopSignal stop;
  auto session = open(limits_of(std::nullopt, 60'000ms, &stop));
  std::jthread stopper([&] {
    std::this_thread::sleep_for(300ms);
    stop.request();
  });
  const auto start = std::chrono::steady_clock::now();
  const auto response =
      session->send({platform::HttpMethod::Get, listener.url(), {}, std::nullopt});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), "Request cancelled: the agent is stopping");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  // Once stopped, nothing more is sent.
  const auto later = session->send({platform::HttpMethod::Get, listener.url(), {}, std::nullopt});
  ASSERT_FALSE(later);
}

TEST(WinHttpUrls, SchemeAndHostAsWinHttpReadsThem) {
  const auto https = platform::read_url_scheme_and_host("https://abc.supabase.co/rest/v1/x?a=b");
  ASSERT_TRUE(https);
  EXPECT_EQ(https->scheme, "https");
  EXPECT_EQ(https->host, "abc.supabase.co");
  // Not checked here: Wine 8 cuts an IPv6 literal's host to "[" (then refused as not loopback).
  EXPECT_FALSE(platform::read_url_scheme_and_host("not a url"));
  EXPECT_FALSE(platform::read_url_scheme_and_host(""));
}

}  // namespace
}  // namespace corvane::testing
