#include "backend/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "backend/request_parts.h"
#include "support/scripted_server.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::json_response;
using ::testing::Pair;
using testing::RecordedRequest;
using testing::ScriptedResponse;
using testing::ScriptedServer;

// The headers the agent itself sets, in the order they were sent.
std::vector<std::pair<std::string, std::string>> own_headers(const RecordedRequest& r) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [name, value] : r.headers) {
    if (name == "apikey" || name == "Authorization" || name == "Content-Type" || name == "Prefer") {
      out.emplace_back(name, value);
    }
  }
  return out;
}

struct HttpClientFixture : ::testing::Test {
  ScriptedServer server{[](const RecordedRequest&) { return json_response(200, "[]"); }};
  BackendConfig config{server.origin(), "anon-key"};
  HttpClient client = HttpClient::create(config).value();

  HttpResponse send(HttpRequest r) {
    auto response = client.send(r);
    EXPECT_TRUE(response.has_value()) << response.error();
    return response.value_or(HttpResponse{});
  }
};

TEST_F(HttpClientFixture, HeaderProfilesInOrderWithoutUserAgent) {
  send({HttpMethod::Post, backend_url(config, "/auth/v1/token?grant_type=password"),
        anonymous_json_headers(config), R"({"email":"a"})"});
  send({HttpMethod::Get, backend_url(config, "/rest/v1/users?id=eq.1"),
        authenticated_headers(config, "tok"), std::nullopt});
  send({HttpMethod::Post, backend_url(config, "/rest/v1/monitoring_consents?select=id"),
        authenticated_json_headers(config, "tok", "return=representation"), "{}"});
  send({HttpMethod::Patch, backend_url(config, "/rest/v1/work_sessions?id=eq.1"),
        authenticated_json_headers(config, "tok"), "{}"});

  const auto r = server.requests();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].method, "POST");
  EXPECT_EQ(r[0].target, "/auth/v1/token?grant_type=password");
  EXPECT_EQ(r[0].body, R"({"email":"a"})");
  EXPECT_THAT(own_headers(r[0]),
              ElementsAre(Pair("apikey", "anon-key"), Pair("Content-Type", "application/json")));
  EXPECT_EQ(r[1].method, "GET");
  EXPECT_THAT(own_headers(r[1]),
              ElementsAre(Pair("apikey", "anon-key"), Pair("Authorization", "Bearer tok")));
  EXPECT_THAT(own_headers(r[2]),
              ElementsAre(Pair("apikey", "anon-key"), Pair("Authorization", "Bearer tok"),
                          Pair("Content-Type", "application/json"),
                          Pair("Prefer", "return=representation")));
  EXPECT_EQ(r[3].method, "PATCH");
  EXPECT_EQ(r[3].body, "{}");
  for (const auto& request : r) {
    EXPECT_FALSE(request.header("User-Agent").has_value());
    EXPECT_FALSE(request.header("Expect").has_value());
  }
}

TEST_F(HttpClientFixture, BodylessPostSendsNoContentType) {
  send({HttpMethod::Post, backend_url(config, "/auth/v1/logout"),
        authenticated_headers(config, "tok"), std::nullopt});
  const auto r = server.requests();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].method, "POST");
  EXPECT_EQ(r[0].header("Content-Length"), "0");
  EXPECT_FALSE(r[0].header("Content-Type").has_value());
}

TEST_F(HttpClientFixture, RedirectIsAnsweredNotFollowed) {
  server.set_handler([this](const RecordedRequest&) {
    return ScriptedResponse{302, "moved", {{"Location", server.origin() + "/elsewhere"}}};
  });
  const auto response = send({HttpMethod::Get, backend_url(config, "/rest/v1/x"),
                              authenticated_headers(config, "t"), std::nullopt});
  EXPECT_EQ(response.status, 302);
  EXPECT_EQ(response.body.value_or(""), "moved");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(HttpClientFixture, BodyCutShortIsAReadFailureWithStatus) {
  server.set_handler([](const RecordedRequest&) {
    ScriptedResponse r = json_response(200, R"([{"id":)");
    r.truncate_body = true;
    return r;
  });
  const auto response = send({HttpMethod::Get, backend_url(config, "/rest/v1/x"),
                              authenticated_headers(config, "t"), std::nullopt});
  EXPECT_EQ(response.status, 200);
  ASSERT_FALSE(response.body.has_value());
  EXPECT_FALSE(response.body.error().empty());
  EXPECT_EQ(body_text_or_empty(response), "");
}

TEST_F(HttpClientFixture, TotalTimeoutEndsASlowAnswerAsTransportFailure) {
  server.set_handler([](const RecordedRequest&) {
    ScriptedResponse r = json_response(200, "{}");
    r.delay = 5s;
    return r;
  });
  auto limited = HttpClient::create(config, {.total_timeout = 200ms}).value();
  const auto started = std::chrono::steady_clock::now();
  const auto response = limited.send({HttpMethod::Post, backend_url(config, "/auth/v1/token"),
                                      anonymous_json_headers(config), "{}"});
  ASSERT_FALSE(response.has_value());
  EXPECT_THAT(response.error(), ::testing::HasSubstr("Timeout"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
}

// A server that accepts the connection and never answers: the stall limit ends the request as a
// transport failure instead of holding its caller for good.
TEST_F(HttpClientFixture, AServerThatNeverAnswersEndsAtTheStallLimit) {
  server.set_handler([](const RecordedRequest&) {
    ScriptedResponse r;
    r.delay = std::chrono::hours(1);
    return r;
  });
  BackendConfig stalling = config;
  stalling.stall_timeout = 1s;
  auto client = HttpClient::create(stalling).value();
  const auto started = std::chrono::steady_clock::now();
  const auto response = client.send({HttpMethod::Post, backend_url(config, "/auth/v1/token"),
                                     anonymous_json_headers(config), "{}"});
  ASSERT_FALSE(response.has_value());
  EXPECT_THAT(response.error(), ::testing::HasSubstr("too slow"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

// The agent's exit while a request waits on the server: it ends then, not at a time limit, and
// nothing more is sent.
TEST_F(HttpClientFixture, AStopEndsTheRequestInProgressAndTheLaterOnes) {
  server.set_handler([](const RecordedRequest&) {
    ScriptedResponse r = json_response(200, "[]");
    r.delay = std::chrono::hours(1);
    return r;
  });
  StopSignal stop;
  auto stoppable =
      HttpClient::create(config, {.total_timeout = std::nullopt, .cancel = &stop}).value();
  std::jthread stopper([&] {
    while (server.requests().empty())
      std::this_thread::sleep_for(5ms);
    stop.request();
  });
  const HttpRequest request{HttpMethod::Get, backend_url(config, "/rest/v1/x"),
                            authenticated_headers(config, "t"), std::nullopt};
  const auto response = stoppable.send(request);
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error(), "Request cancelled: the agent is stopping");
  const auto later = stoppable.send(request);
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(later.error(), "Request cancelled: the agent is stopping");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpClient, NoListenerAndNonLoopbackHttpAreTransportFailures) {
  std::string closed_origin;
  {
    ScriptedServer gone{[](const RecordedRequest&) { return ScriptedResponse{}; }};
    closed_origin = gone.origin();
  }
  const BackendConfig config{closed_origin, "k"};
  auto client = HttpClient::create(config).value();
  const auto refused = client.send({HttpMethod::Get, closed_origin + "/x", {}, std::nullopt});
  ASSERT_FALSE(refused.has_value());
  EXPECT_FALSE(refused.error().empty());

  const auto clear =
      client.send({HttpMethod::Get, "http://backend.example.com/x", {}, std::nullopt});
  ASSERT_FALSE(clear.has_value());
  EXPECT_THAT(clear.error(), ::testing::HasSubstr("https is required"));
}

}  // namespace
}  // namespace corvane
