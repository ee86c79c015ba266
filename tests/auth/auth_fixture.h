#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/sim/sim_secret_store.h"
#include "platform/system_clock.h"
#include "support/captured_log.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"
#include "token_manager/auth_services.h"

namespace corvane::testing {

inline constexpr std::string_view kPasswordGrant = "/auth/v1/token?grant_type=password";
inline constexpr std::string_view kRefreshGrant = "/auth/v1/token?grant_type=refresh_token";
inline constexpr std::string_view kUsers = "/rest/v1/users?";
inline constexpr std::string_view kAnaEmail = "ana@corvane.test";

inline std::string grant_body(std::string_view access, std::string_view refresh,
                              bool with_expires_in = true) {
  std::string body = R"({"access_token":")" + std::string(access) + R"(","refresh_token":")" +
                     std::string(refresh) + R"(","token_type":"bearer",)";
  if (with_expires_in) body += R"("expires_in":1800,)";
  return body + R"("user":{"id":"user-1","email":"ana@corvane.test"}})";
}

inline const std::string kAnaRow =
    R"([{"id":"user-1","email":"ana@corvane.test","full_name":"Ana Lima","role":"employee"}])";

// A scripted backend answering by target prefix, a simulated secret store, a token manager and a
// captured log, wired as the commands use them.
struct AuthFixture : ::testing::Test {
  std::mutex routes_mutex;
  std::map<std::string, ScriptedResponse, std::less<>> routes;
  ScriptedServer server{[this](const RecordedRequest& r) {
    std::lock_guard lock(routes_mutex);
    for (const auto& [prefix, response] : routes) {
      if (r.target.starts_with(prefix)) return response;
    }
    return text_response(404, "no route");
  }};
  TempDir dir;
  platform::SimSecretStore store;
  std::shared_ptr<CredentialVault> vault =
      std::make_shared<CredentialVault>(store, dir / "last_user.txt");
  CapturedLog captured;
  BackendConfig backend{server.origin(), "anon-key", std::chrono::milliseconds{1000}};
  std::shared_ptr<TokenManager> tokens =
      std::make_shared<TokenManager>(platform::system_clock(), backend, vault, captured.log());
  AuthServices services{backend, tokens, vault, captured.log()};

  void route(std::string_view prefix, ScriptedResponse response) {
    std::lock_guard lock(routes_mutex);
    routes.insert_or_assign(std::string(prefix), std::move(response));
  }
  std::optional<std::string> secret(const std::string& target) {
    auto item = store.item(target);
    return item ? std::optional(item->secret) : std::nullopt;
  }
  std::optional<std::string> stored_password() {
    return secret("ana@corvane.test::password.Corvane Duzorirod");
  }
  std::optional<std::string> stored_refresh_token() {
    return secret("ana@corvane.test.Corvane Duzorirod");
  }
};

}  // namespace corvane::testing
