#include "backend/backend_choice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/sim/sim_machine_settings.h"

namespace corvane {
namespace {

using platform::MachineSettingValues;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kCompiledOrigin[] = "http://127.0.0.1:54321";
constexpr char kCompiledKey[] = "compiled-key";
constexpr char kPolicyKey[] = "policy-secret-key";
constexpr char kInstallerKey[] = "installer-secret-key";

using Read = platform::SimMachineSettings::Read;
const Read kNothing = MachineSettingValues{};
Read values(std::optional<std::string> origin, std::optional<std::string> key) {
  return MachineSettingValues{std::move(origin), std::move(key), {}, {}};
}

TEST(BackendChoice, PolicyThenInstallerThenCompiledEachPlaceTakenWholeOrNotAtAll) {
  const struct {
    const char* name;
    Read policy;
    Read installer;
    const char* origin;
    const char* key;
    BackendSource source;
    std::vector<std::string> refusals;
  } cases[] = {
      {"nothing set",
       kNothing,
       kNothing,
       kCompiledOrigin,
       kCompiledKey,
       BackendSource::Compiled,
       {}},
      {"installer only",
       kNothing,
       values("https://acme.supabase.co", kInstallerKey),
       "https://acme.supabase.co",
       kInstallerKey,
       BackendSource::Installer,
       {}},
      {"policy wins over installer",
       values("https://fleet.example:8443", kPolicyKey),
       values("https://acme.supabase.co", kInstallerKey),
       "https://fleet.example:8443",
       kPolicyKey,
       BackendSource::Policy,
       {}},
      {"empty values are not set",
       values("", ""),
       values("https://acme.supabase.co", kInstallerKey),
       "https://acme.supabase.co",
       kInstallerKey,
       BackendSource::Installer,
       {}},
      {"unreadable policy",
       std::unexpected(std::string("policy.json: not valid JSON")),
       values("https://acme.supabase.co", kInstallerKey),
       "https://acme.supabase.co",
       kInstallerKey,
       BackendSource::Installer,
       {"Policy settings ignored: policy.json: not valid JSON"}},
      {"http to a host that is not loopback",
       values("http://fleet.example", kPolicyKey),
       kNothing,
       kCompiledOrigin,
       kCompiledKey,
       BackendSource::Compiled,
       {"Policy settings ignored: backend origin \"http://fleet.example\" is not https (plain "
        "http only for a loopback host)"}},
      {"http on loopback",
       values("http://127.0.0.1:8000", kPolicyKey),
       kNothing,
       "http://127.0.0.1:8000",
       kPolicyKey,
       BackendSource::Policy,
       {}},
      {"one trailing slash, as a browser shows the origin",
       kNothing,
       values("https://acme.supabase.co/", kInstallerKey),
       "https://acme.supabase.co",
       kInstallerKey,
       BackendSource::Installer,
       {}},
      {"origin with a path",
       values("https://acme.supabase.co//", kPolicyKey),
       kNothing,
       kCompiledOrigin,
       kCompiledKey,
       BackendSource::Compiled,
       {"Policy settings ignored: backend origin \"https://acme.supabase.co//\" is not an origin "
        "(scheme and host only, no path)"}},
      {"not a URL",
       values("acme.supabase.co", kPolicyKey),
       kNothing,
       kCompiledOrigin,
       kCompiledKey,
       BackendSource::Compiled,
       {"Policy settings ignored: backend origin \"acme.supabase.co\" is not an https origin"}},
      {"origin without key falls through, never half taken",
       values("https://fleet.example", std::nullopt),
       values("https://acme.supabase.co", kInstallerKey),
       "https://acme.supabase.co",
       kInstallerKey,
       BackendSource::Installer,
       {"Policy settings ignored: the project key is empty or missing"}},
      {"key without origin",
       kNothing,
       values(std::nullopt, kInstallerKey),
       kCompiledOrigin,
       kCompiledKey,
       BackendSource::Compiled,
       {"Installer settings ignored: a project key without a backend origin"}},
      {"both refused",
       values("ftp://fleet.example", kPolicyKey),
       std::unexpected(std::string("HKLM\\Software\\Corvane\\Duzorirod\\ProjectKey: wrong type")),
       kCompiledOrigin,
       kCompiledKey,
       BackendSource::Compiled,
       {"Policy settings ignored: backend origin \"ftp://fleet.example\" is not an https origin",
        "Installer settings ignored: HKLM\\Software\\Corvane\\Duzorirod\\ProjectKey: wrong type"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::SimMachineSettings machine;
    machine.set_policy(c.policy);
    machine.set_installer(c.installer);
    const auto choice = choose_backend(machine, kCompiledOrigin, kCompiledKey);
    EXPECT_EQ(choice.origin, c.origin);
    EXPECT_EQ(choice.project_key, c.key);
    EXPECT_EQ(choice.source, c.source);
    EXPECT_THAT(choice.refusals, ElementsAreArray(c.refusals));
    for (const auto& line : choice.refusals) {
      EXPECT_THAT(line, Not(HasSubstr(kPolicyKey)));
      EXPECT_THAT(line, Not(HasSubstr(kInstallerKey)));
    }
    EXPECT_THAT(describe(choice), Not(HasSubstr(choice.project_key)));
  }
}

TEST(BackendChoice, ATestBuildsOriginWinsOverEveryPlaceAndKeepsTheBuildsKey) {
  platform::SimMachineSettings machine;
  machine.set_policy(values("https://fleet.example", kPolicyKey));
  const auto choice =
      choose_backend(machine, kCompiledOrigin, kCompiledKey, std::string("http://127.0.0.1:9"));
  EXPECT_EQ(choice.origin, "http://127.0.0.1:9");
  EXPECT_EQ(choice.project_key, kCompiledKey);
  EXPECT_EQ(choice.source, BackendSource::Test);
  EXPECT_EQ(describe(choice),
            "Backend origin http://127.0.0.1:9 from test, project key from compiled");
}

TEST(BackendChoice, TheStartUpLineNamesTheSourceOfEachSetting) {
  platform::SimMachineSettings machine;
  machine.set_installer(values("https://acme.supabase.co", kInstallerKey));
  EXPECT_EQ(describe(choose_backend(machine, kCompiledOrigin, kCompiledKey)),
            "Backend origin https://acme.supabase.co from installer, project key from installer");
  EXPECT_EQ(to_string(BackendSource::Policy), "policy");
  EXPECT_EQ(to_string(BackendSource::Compiled), "compiled");
}

TEST(PolicyJson, OptionalMembersOfTheirOwnTypesAnythingElseIsMalformed) {
  const auto both =
      platform::parse_policy_json(R"({"backend_origin": "https://a.example", "project_key": "k",)"
                                  R"( "later_setting": 3})");
  ASSERT_TRUE(both);
  EXPECT_EQ(both->backend_origin, "https://a.example");
  EXPECT_EQ(both->project_key, "k");
  const auto none = platform::parse_policy_json("{}");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->backend_origin || none->project_key);
  EXPECT_EQ(platform::call_policy(*none), (platform::CallPolicy{true, {}}));
  const auto calls = platform::parse_policy_json(
      R"({"call_presence": false, "call_ignored_programs": ["voicegate", "Filter.exe"]})");
  ASSERT_TRUE(calls);
  EXPECT_EQ(platform::call_policy(*calls),
            (platform::CallPolicy{false, {"voicegate", "Filter.exe"}}));
  const struct {
    const char* text;
    const char* error;
  } malformed[] = {
      {R"({"backend_origin": "https://a.example",)", "not valid JSON"},
      {R"(["https://a.example"])", "not a JSON object"},
      {R"({"backend_origin": 42})", "backend_origin is not a string"},
      {R"({"backend_origin": "https://a.example", "project_key": null})",
       "project_key is not a string"},
      {R"({"call_presence": "no"})", "call_presence is not true or false"},
      {R"({"call_ignored_programs": "voicegate"})",
       "call_ignored_programs is not a list of strings"},
      {R"({"call_ignored_programs": ["voicegate", 3]})",
       "call_ignored_programs is not a list of strings"},
  };
  for (const auto& c : malformed) {
    EXPECT_EQ(platform::parse_policy_json(c.text), std::unexpected(std::string(c.error))) << c.text;
  }
}

}  // namespace
}  // namespace corvane
