#include "credentials/identity_file.h"

#include <nlohmann/json.hpp>

#include "platform/small_files.h"

namespace corvane {
namespace {

std::optional<std::string> text(const nlohmann::json& object, const char* name) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<StoredIdentity> decode(std::string_view content) {
  const auto json = nlohmann::json::parse(content, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  const auto user = json.find("user");
  if (user == json.end()) return std::nullopt;
  auto id = text(*user, "id");
  auto email = text(*user, "email");
  auto full_name = text(*user, "full_name");
  auto role = text(*user, "role");
  if (!id || !email || !full_name || !role || id->empty() || email->empty()) return std::nullopt;
  StoredIdentity identity{{*id, *email, *full_name, *role}, std::nullopt};
  if (const auto consent = json.find("consent"); consent != json.end()) {
    auto consent_id = text(*consent, "id");
    auto version = text(*consent, "policy_version_id");
    if (consent_id && version) identity.consent = StoredConsent{*consent_id, *version};
  }
  return identity;
}

std::string encode(const StoredIdentity& identity) {
  nlohmann::json json{{"user",
                       {{"id", identity.user.id},
                        {"email", identity.user.email},
                        {"full_name", identity.user.full_name},
                        {"role", identity.user.role}}}};
  if (identity.consent) {
    json["consent"] = {{"id", identity.consent->id},
                       {"policy_version_id", identity.consent->policy_version_id}};
  }
  return json.dump();
}

}  // namespace

IdentityFile::IdentityFile(std::filesystem::path path) : path_(std::move(path)) {}

std::optional<StoredIdentity> IdentityFile::read() const {
  std::lock_guard lock(mutex_);
  const auto content = platform::read_small_file(path_);
  if (!content) return std::nullopt;
  return decode(*content);
}

std::expected<void, std::string> IdentityFile::save_user(const StoredUser& user) const {
  std::lock_guard lock(mutex_);
  refused_.reset();
  StoredIdentity identity{user, std::nullopt};
  if (const auto content = platform::read_small_file(path_)) {
    if (const auto stored = decode(*content); stored && stored->user.id == user.id) {
      identity.consent = stored->consent;
    }
  }
  return write(identity);
}

std::expected<void, std::string> IdentityFile::save_consent(
    std::string_view user_id, const std::optional<StoredConsent>& consent) const {
  std::lock_guard lock(mutex_);
  const auto content = platform::read_small_file(path_);
  if (!content) return {};
  auto stored = decode(*content);
  if (!stored || stored->user.id != user_id || stored->consent == consent) return {};
  stored->consent = consent;
  return write(*stored);
}

void IdentityFile::remove() const {
  std::lock_guard lock(mutex_);
  refused_.reset();
  (void)platform::remove_small_file(path_);
}

void IdentityFile::withdraw() const {
  std::lock_guard lock(mutex_);
  if (const auto content = platform::read_small_file(path_)) {
    if (auto stored = decode(*content)) refused_ = std::move(stored->user);
  }
  (void)platform::remove_small_file(path_);
}

std::optional<StoredUser> IdentityFile::refused_user() const {
  std::lock_guard lock(mutex_);
  return refused_;
}

std::expected<void, std::string> IdentityFile::write(const StoredIdentity& identity) const {
  platform::create_folders(path_.parent_path());
  if (auto written = platform::write_small_file(path_, encode(identity)); !written) {
    return std::unexpected("Identity save error: " + written.error());
  }
  return {};
}

}  // namespace corvane
