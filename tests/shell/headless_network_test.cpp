// The headless agent through the company's network: a real forward proxy named by machine policy
// or by the environment, a proxy that refuses, and a backend whose certificate only the company's
// CA file vouches for.
#include <gmock/gmock.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/agent_process.h"
#include "support/forward_proxy.h"
#include "support/headless_process.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"
#include "support/tls_stand_in.h"

namespace corvane {
namespace {

using testing::agent_data_folder;
using testing::AgentProcess;
using testing::ForwardProxy;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::read_file;
using testing::TempDir;

struct AgentRun {
  nlohmann::json login;
  nlohmann::json network;
  std::string out;  // everything the agent wrote: its answer, its console and its log
};

struct HeadlessNetwork : ::testing::Test {
  void SetUp() override {
    if (!ForwardProxy::available()) GTEST_SKIP() << "tinyproxy is not installed";
  }

  // One run of the agent with `policy` as its policy file and `env` added: a sign-in, then the
  // status.
  AgentRun run(const nlohmann::json& policy, std::vector<std::string> env = {}) {
    std::ofstream(home.path() / "policy.json") << policy.dump();
    env.push_back("CORVANE_TEST_POLICY_FILE=" + (home.path() / "policy.json").string());
    AgentRun out;
    {
      AgentProcess agent(home.path(), env);
      out.login = agent.call("login", {{"email", "a@corp.test"}, {"password", "employee-pw"}});
      out.network = agent.call("get_agent_status", nlohmann::json::object())["ok"]["network"];
      EXPECT_EQ(agent.quit(), 0);
    }
    const auto log = agent_data_folder(home.path()) / "agent.log";
    out.out = out.login.dump() + read_file(home.path() / "stderr.txt") + read_file(log);
    std::filesystem::remove(log);
    std::filesystem::remove(home.path() / "stderr.txt");
    return out;
  }

  TempDir home;
  // The backend: every sign-in is a wrong password.
  testing::ScriptedServer backend{[](const testing::RecordedRequest&) {
    return testing::ScriptedResponse{400, R"({"error":"invalid_grant"})", {}};
  }};
  nlohmann::json policy{{"backend_origin", backend.origin()}, {"project_key", "pk-test"}};
};

// Named by policy with Basic credentials: the sign-in goes through the proxy (its log has it), the
// status and the log name the proxy and "policy", and the password is nowhere.
TEST_F(HeadlessNetwork, ThePolicysProxyCarriesTheSignInAndItsPasswordIsNeverShown) {
  ForwardProxy proxy("corp-agent", "proxy-s3cret");
  policy["proxy"] = proxy.url(true);
  // The environment's proxy comes after the policy's.
  const auto result =
      run(policy, {"CORVANE_TEST_BACKEND_ORIGIN=", "http_proxy=http://127.0.0.1:9"});

  EXPECT_EQ(result.login["err"], "Identifiants invalides") << result.out;
  EXPECT_EQ(backend.count("/auth/v1/token"), 1u);
  EXPECT_THAT(proxy.log(), HasSubstr("POST " + backend.origin() + "/auth/v1/token"));
  EXPECT_EQ(result.network, (nlohmann::json{{"proxy", proxy.url()},
                                            {"source", "policy"},
                                            {"ca_file", nullptr},
                                            {"refused", nlohmann::json::array()}}));
  EXPECT_THAT(result.out, HasSubstr("[INFO] [settings] Network: proxy " + proxy.url() +
                                    " from policy, company CA file none"));
  EXPECT_THAT(result.out, Not(HasSubstr("proxy-s3cret")));
}

// With no proxy in policy, the environment's (as libcurl reads it); with neither, none.
TEST_F(HeadlessNetwork, TheEnvironmentsProxyThenNone) {
  ForwardProxy proxy;
  const auto through_env =
      run(policy, {"CORVANE_TEST_BACKEND_ORIGIN=", "http_proxy=" + proxy.url(), "no_proxy="});
  EXPECT_EQ(through_env.login["err"], "Identifiants invalides") << through_env.out;
  EXPECT_THAT(proxy.log(), HasSubstr("POST " + backend.origin() + "/auth/v1/token"));
  EXPECT_EQ(through_env.network["proxy"], proxy.url());
  EXPECT_EQ(through_env.network["source"], "environment");

  const auto direct = run(policy, {"CORVANE_TEST_BACKEND_ORIGIN=", "http_proxy=", "all_proxy="});
  EXPECT_EQ(direct.login["err"], "Identifiants invalides") << direct.out;
  EXPECT_EQ(direct.network["proxy"], nullptr);
  EXPECT_EQ(direct.network["source"], "none");
  EXPECT_EQ(backend.count("/auth/v1/token"), 2u);
}

// A proxy that wants credentials the agent does not have: the sign-in fails as a network failure
// that names the proxy's refusal (what the sign-in screen words in French), not as a wrong
// password, and the backend is never reached.
TEST_F(HeadlessNetwork, AProxyThatRefusesIsANetworkFailureNamingTheProxy) {
  ForwardProxy proxy("corp-agent", "proxy-s3cret");
  policy["proxy"] = proxy.url();
  const auto result = run(policy, {"CORVANE_TEST_BACKEND_ORIGIN="});
  EXPECT_EQ(result.login["err"], "Erreur réseau : Proxy refused the connection (HTTP 407)")
      << result.out;
  EXPECT_EQ(backend.count("/auth/v1/token"), 0u);
  EXPECT_THAT(result.out, HasSubstr("[WARN] [auth] Sign-in could not reach the backend: Proxy "
                                    "refused the connection (HTTP 407)"));
}

// A backend whose certificate the company's CA signed: refused without ca_file, the log naming the
// issuer; trusted with it, the system's roots still in force; verification cannot be turned off.
TEST_F(HeadlessNetwork, TheCompanysCaFileIsNeededForACertificateItSigned) {
  testing::TlsStandIn stand_in;
  policy["backend_origin"] = stand_in.origin();
  const std::vector<std::string> env{"CORVANE_TEST_BACKEND_ORIGIN=", "https_proxy=", "all_proxy="};

  const auto refused = run(policy, env);
  EXPECT_THAT(refused.login.value("err", ""), HasSubstr("Erreur réseau : ")) << refused.out;
  EXPECT_THAT(refused.out, HasSubstr("[WARN] [auth] Sign-in could not reach the backend: "));
  EXPECT_THAT(refused.out, HasSubstr("certificate issued by \"CN=Corvane Test CA,O=Corvane "
                                     "Tests\", which this workstation does not trust"));

  policy["ca_file"] = stand_in.ca_file();
  const auto trusted = run(policy, env);
  EXPECT_EQ(trusted.login["err"], "Identifiants invalides") << trusted.out;
  EXPECT_EQ(trusted.network["ca_file"], stand_in.ca_file());
  EXPECT_THAT(trusted.out, HasSubstr("company CA file " + stand_in.ca_file()));
}

}  // namespace
}  // namespace corvane
