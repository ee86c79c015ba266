#include "commands/consent_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "platform/sim/manual_clock.h"
#include "support/scripted_server.h"

namespace corvane {
namespace {

using namespace std::chrono;
using ::testing::ElementsAre;
using testing::json_response;
using testing::RecordedRequest;
using testing::ScriptedResponse;
using testing::ScriptedServer;
using ::testing::StartsWith;
using testing::text_response;

constexpr std::string_view kPolicies = "/rest/v1/monitoring_policies";
constexpr std::string_view kVersions = "/rest/v1/monitoring_policy_versions";
constexpr std::string_view kConsents = "/rest/v1/monitoring_consents";

struct ConsentFixture : ::testing::Test {
  std::mutex mutex;
  std::map<std::string, ScriptedResponse, std::less<>> by_path;
  ScriptedServer server{[this](const RecordedRequest& r) {
    std::lock_guard lock(mutex);
    const auto it = by_path.find(r.path());
    return it == by_path.end() ? text_response(404, "no route") : it->second;
  }};
  BackendConfig backend{server.origin(), "anon-key"};

  void route(std::string_view path, ScriptedResponse response) {
    std::lock_guard lock(mutex);
    by_path.insert_or_assign(std::string(path), std::move(response));
  }
  std::vector<std::string> targets() {
    std::vector<std::string> out;
    for (const auto& r : server.requests())
      out.push_back(r.target);
    return out;
  }
};

TEST_F(ConsentFixture, ActivePolicyFromTheCurrentVersion) {
  route(kPolicies, json_response(200, R"([{"id":"p1","current_version_id":"v2"}])"));
  route(kVersions, json_response(200, R"([{"id":"v2","version_number":3,"content_markdown":null,)"
                                      R"("change_notes":"Plus clair"}])"));
  const auto policy = get_active_policy(backend, "tok", "consent_form");
  ASSERT_TRUE(policy.has_value()) << policy.error();
  EXPECT_EQ(policy->dump(), R"({"id":"v2","policy_type":"consent_form","version_number":"1.0",)"
                            R"("content":"","change_notes":"Plus clair"})");
  EXPECT_THAT(targets(), ElementsAre("/rest/v1/monitoring_policies?document_type=eq.consent_form"
                                     "&select=id,current_version_id",
                                     "/rest/v1/monitoring_policy_versions?id=eq.v2"
                                     "&select=id,version_number,content_markdown,change_notes"));
  for (const auto& r : server.requests()) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.header("Authorization"), "Bearer tok");
    EXPECT_EQ(r.header("apikey"), "anon-key");
  }
}

TEST_F(ConsentFixture, ActivePolicyFallsBackToTheNewestActiveVersion) {
  route(kPolicies, json_response(200, R"([{"id":"p1","current_version_id":null}])"));
  route(kVersions,
        json_response(
            200, R"([{"id":"v7","version_number":"2.1","content_markdown":"# R\u00e8gles"}])"));
  const auto policy = get_active_policy(backend, "tok", "policy");
  ASSERT_TRUE(policy.has_value()) << policy.error();
  EXPECT_EQ((*policy)["version_number"], "2.1");
  EXPECT_EQ((*policy)["content"], "# R\u00e8gles");
  EXPECT_EQ((*policy)["change_notes"], "");
  EXPECT_EQ(
      targets().back(),
      "/rest/v1/monitoring_policy_versions?policy_id=eq.p1&is_active=eq.true"
      "&select=id,version_number,content_markdown,change_notes&order=created_at.desc&limit=1");
}

TEST_F(ConsentFixture, ActivePolicyErrors) {
  const std::string expired = R"({"code":"PGRST301","message":"JWT expired"})";
  struct Case {
    ScriptedResponse policies;
    ScriptedResponse versions;
    std::string error;  // a prefix when it ends with " : "
  };
  ScriptedResponse cut = json_response(200, "[{");
  cut.truncate_body = true;
  const std::vector<Case> cases = {
      {json_response(401, expired),
       {},
       "Erreur parsing policies : expected a JSON array, got object \u2014 body: " + expired},
      {cut, {}, "Erreur lecture body (policies) : "},
      {json_response(200, "[]"), {}, "Politique 'consent_form' introuvable"},
      {json_response(200, R"([{"id":5,"current_version_id":"v1"}])"),
       {},
       "Champ 'id' manquant dans monitoring_policies"},
      {json_response(200, R"([{"id":"p1","current_version_id":"v1"}])"), json_response(200, "[]"),
       "Aucune version active trouvée"},
      {json_response(200, R"([{"id":"p1"}])"), json_response(401, expired),
       "Erreur parsing versions : expected a JSON array, got object \u2014 body: " + expired},
      {json_response(200, R"([{"id":"p1"}])"), cut, "Erreur lecture body (versions) : "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    route(kPolicies, c.policies);
    route(kVersions, c.versions);
    const auto result = get_active_policy(backend, "tok", "consent_form");
    ASSERT_FALSE(result.has_value());
    if (c.error.ends_with(" : ")) {
      EXPECT_THAT(result.error(), StartsWith(c.error));
    } else {
      EXPECT_EQ(result.error(), c.error);
    }
  }
  route(kPolicies, text_response(200, "<html>maintenance</html>"));
  const auto html = get_active_policy(backend, "tok", "policy");
  EXPECT_THAT(html.error(), StartsWith("Erreur parsing policies : "));
  EXPECT_THAT(html.error(), ::testing::EndsWith(" \u2014 body: <html>maintenance</html>"));
}

TEST_F(ConsentFixture, PolicyTypeIsSentEncodedAndReportedAsPassed) {
  route(kPolicies, json_response(200, "[]"));
  EXPECT_EQ(get_active_policy(backend, "tok", "policy&select=secret").error(),
            "Politique 'policy&select=secret' introuvable");
  EXPECT_EQ(targets().back(),
            "/rest/v1/monitoring_policies?document_type=eq.policy%26select%3Dsecret"
            "&select=id,current_version_id");
}

TEST_F(ConsentFixture, NetworkErrorsNameTheRead) {
  std::string origin;
  {
    ScriptedServer gone{[](const RecordedRequest&) { return ScriptedResponse{}; }};
    origin = gone.origin();
  }
  const BackendConfig offline{origin, "k"};
  EXPECT_THAT(get_active_policy(offline, "t", "policy").error(),
              StartsWith("Erreur réseau (policies) : "));
  EXPECT_THAT(check_consent(offline, "t", "u").error(),
              StartsWith("Erreur réseau (consent version) : "));
  platform::ManualClock clock{sys_days{2026y / March / 4}};
  EXPECT_THAT(submit_consent(offline, clock, "t", {"u", "v", "s", "h", "i"}).error(),
              StartsWith("Erreur réseau : "));
}

TEST_F(ConsentFixture, CheckConsentAgainstTheCurrentVersion) {
  route(kPolicies, json_response(200, R"([{"id":"p1","current_version_id":"v2"}])"));
  route(kConsents, json_response(200, R"([{"id":"c9","user_id":"u 1","policy_version_id":"v2"}])"));
  const auto record = check_consent(backend, "tok", "u 1");
  ASSERT_TRUE(record.has_value()) << record.error();
  EXPECT_EQ(record->dump(),
            R"({"id":"c9","user_id":"u 1","policy_version_id":"v2","signed_at":null})");
  EXPECT_THAT(targets(),
              ElementsAre("/rest/v1/monitoring_policies?document_type=eq.consent_form"
                          "&select=id,current_version_id",
                          "/rest/v1/monitoring_consents?user_id=eq.u%201&policy_version_id=eq.v2"
                          "&revoked_at=is.null&select=id,user_id,policy_version_id,signed_at"
                          "&order=signed_at.desc&limit=1"));

  route(kConsents, json_response(200, "[]"));
  EXPECT_EQ(check_consent(backend, "tok", "u1").value(), nullptr);
  route(kPolicies, json_response(200, "[]"));
  EXPECT_EQ(check_consent(backend, "tok", "u1").value(), nullptr);
}

// A consent signed while the form had no current version names the newest active version (the one
// get_active_policy shows); check_consent looks for it there.
TEST_F(ConsentFixture, CheckConsentUsesTheFallbackVersionWhenNoneIsCurrent) {
  route(kPolicies, json_response(200, R"([{"id":"p1","current_version_id":null}])"));
  route(kVersions, json_response(200, R"([{"id":"v7"}])"));
  route(kConsents, json_response(200, R"([{"id":"c1","user_id":"u1","policy_version_id":"v7",)"
                                      R"("signed_at":"2026-03-04T09:00:00+00:00"}])"));
  const auto record = check_consent(backend, "tok", "u1");
  ASSERT_TRUE(record.has_value()) << record.error();
  EXPECT_EQ((*record)["signed_at"], "2026-03-04T09:00:00+00:00");
  const auto t = targets();
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[1],
            "/rest/v1/monitoring_policy_versions?policy_id=eq.p1&is_active=eq.true"
            "&select=id&order=created_at.desc&limit=1");
  EXPECT_THAT(t[2],
              StartsWith("/rest/v1/monitoring_consents?user_id=eq.u1&policy_version_id=eq.v7&"));

  route(kVersions, json_response(200, "[]"));
  EXPECT_EQ(check_consent(backend, "tok", "u1").value(), nullptr);
}

TEST_F(ConsentFixture, CheckConsentDecodingErrors) {
  route(kPolicies, json_response(401, R"({"code":"PGRST301","message":"JWT expired"})"));
  EXPECT_EQ(check_consent(backend, "tok", "u1").error(),
            "Erreur parsing : expected a JSON array, got object");
  route(kPolicies, json_response(200, R"([{"current_version_id":"v2"}])"));
  for (const std::string& rows :
       {std::string(R"([{"id":"c1","policy_version_id":"v2"}])"),
        std::string(R"([{"id":"c1","user_id":"u1","policy_version_id":"v2","signed_at":5}])"),
        std::string(R"({"code":"PGRST301"})"), std::string("not json")}) {
    route(kConsents, json_response(200, rows));
    EXPECT_THAT(check_consent(backend, "tok", "u1").error(),
                StartsWith("Erreur parsing consents : "))
        << rows;
  }
}

TEST_F(ConsentFixture, SubmitConsent) {
  platform::ManualClock clock{sys_days{2026y / March / 4} + 9h + 5min + milliseconds{120}};
  route(kConsents, json_response(201, R"([{"id":"c-new"}])"));
  const ConsentArgs args{"u1", "v2", "data:image/png;base64,iVBORw0KGgo=", "PC 01", "10.0.0.7"};
  EXPECT_EQ(submit_consent(backend, clock, "tok", args).value(), "c-new");
  const auto request = server.requests().back();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/rest/v1/monitoring_consents?select=id");
  EXPECT_EQ(request.body,
            R"({"computer_hostname":"PC 01","ip_address":"10.0.0.7","policy_version_id":"v2",)"
            R"("signature_image_url":"data:image/png;base64,iVBORw0KGgo=",)"
            R"("signed_at":"2026-03-04T09:05:00.120+00:00","user_id":"u1"})");
  EXPECT_EQ(request.header("Authorization"), "Bearer tok");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("Prefer"), "return=representation");

  route(kConsents, json_response(201, "[]"));
  EXPECT_EQ(submit_consent(backend, clock, "tok", args).value(), "");
  route(kConsents, json_response(201, R"([{"id":42}])"));
  EXPECT_EQ(submit_consent(backend, clock, "tok", args).value(), "");
  route(kConsents, json_response(409, R"({"code":"23505","message":"duplicate"})"));
  EXPECT_EQ(submit_consent(backend, clock, "tok", args).error(),
            R"(Erreur soumission consentement : {"code":"23505","message":"duplicate"})");
  route(kConsents, json_response(201, "created"));
  EXPECT_THAT(submit_consent(backend, clock, "tok", args).error(),
              StartsWith("Erreur parsing consent : "));
}

}  // namespace
}  // namespace corvane
