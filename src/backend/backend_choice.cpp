#include "backend/backend_choice.h"

#include <fmt/format.h>

#include "backend/url_encoding.h"

namespace corvane {
namespace {

bool is_set(const std::optional<std::string>& value) {
  return value.has_value() && !value->empty();
}

// "https://x.supabase.co/" is what a browser's address bar shows for the origin, and what an
// administrator copies: one trailing "/" is dropped, anything more is a path.
platform::MachineSettingValues without_trailing_slash(platform::MachineSettingValues values) {
  auto& origin = values.backend_origin;
  if (origin && origin->ends_with('/') && !origin->ends_with("//")) origin->pop_back();
  return values;
}

// Why the values of one place cannot be used, or nothing when they can.
std::optional<std::string> refusal(const platform::MachineSettingValues& values) {
  if (!is_set(values.backend_origin)) return std::string("a project key without a backend origin");
  if (auto checked = check_backend_origin(*values.backend_origin); !checked) {
    return fmt::format("backend origin \"{}\" {}", *values.backend_origin, checked.error());
  }
  if (!is_set(values.project_key)) return std::string("the project key is empty or missing");
  return std::nullopt;
}

}  // namespace

std::string_view to_string(BackendSource source) {
  switch (source) {
    case BackendSource::Policy:
      return "policy";
    case BackendSource::Installer:
      return "installer";
    case BackendSource::Compiled:
      return "compiled";
    case BackendSource::Test:
      return "test";
  }
  return "compiled";
}

std::expected<void, std::string> check_backend_origin(std::string_view origin) {
  std::string_view authority;
  if (origin.starts_with("https://")) {
    authority = origin.substr(8);
  } else if (origin.starts_with("http://")) {
    authority = origin.substr(7);
  } else {
    return std::unexpected(std::string("is not an https origin"));
  }
  if (authority.empty()) return std::unexpected(std::string("has no host"));
  if (authority.find_first_of("/?#@\\ \t\r\n") != std::string_view::npos) {
    return std::unexpected(std::string("is not an origin (scheme and host only, no path)"));
  }
  if (!is_allowed_backend_url(std::string(origin) + "/")) {
    return std::unexpected(std::string("is not https (plain http only for a loopback host)"));
  }
  return {};
}

BackendChoice choose_backend(const platform::MachineSettings& machine,
                             std::string_view compiled_origin, std::string_view compiled_key,
                             const std::optional<std::string>& test_origin) {
  BackendChoice choice{
      std::string(compiled_origin), std::string(compiled_key), BackendSource::Compiled, {}};
  if (test_origin) {
    choice.origin = *test_origin;
    choice.source = BackendSource::Test;
    return choice;
  }
  struct Place {
    BackendSource source;
    const char* name;
    std::expected<platform::MachineSettingValues, std::string> read;
  };
  Place places[] = {{BackendSource::Policy, "Policy", machine.policy()},
                    {BackendSource::Installer, "Installer", machine.installer()}};
  for (auto& place : places) {
    if (!place.read) {
      choice.refusals.push_back(
          fmt::format("{} settings ignored: {}", place.name, place.read.error()));
      continue;
    }
    const auto values = without_trailing_slash(*place.read);
    if (!is_set(values.backend_origin) && !is_set(values.project_key)) continue;
    if (auto why = refusal(values)) {
      choice.refusals.push_back(fmt::format("{} settings ignored: {}", place.name, *why));
      continue;
    }
    choice.origin = *values.backend_origin;
    choice.project_key = *values.project_key;
    choice.source = place.source;
    return choice;
  }
  return choice;
}

std::string describe(const BackendChoice& choice) {
  const auto source = to_string(choice.source);
  return fmt::format("Backend origin {} from {}, project key from {}", choice.origin, source,
                     choice.source == BackendSource::Test ? "compiled" : source);
}

}  // namespace corvane
