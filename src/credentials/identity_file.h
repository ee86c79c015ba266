#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// Who last signed in on this workstation, as the `users` row named them.
struct StoredUser {
  std::string id;
  std::string email;
  std::string full_name;
  std::string role;

  bool operator==(const StoredUser&) const = default;
};

// The consent that employee holds on this workstation: the consent row and the consent-form
// version it was signed for.
struct StoredConsent {
  std::string id;
  std::string policy_version_id;

  bool operator==(const StoredConsent&) const = default;
};

struct StoredIdentity {
  StoredUser user;
  std::optional<StoredConsent> consent;
};

// "last_identity.json" in the data folder: what lets a workstation that starts without network
// record for the employee who signed in and consented there before. Never a token or a password
// (those stay in the secret store); the file is written private to its owner all the same.
class IdentityFile {
 public:
  explicit IdentityFile(std::filesystem::path path);

  // Absent when there is none or it cannot be read as an identity.
  std::optional<StoredIdentity> read() const;
  // The consent already recorded stays when `user` is the stored employee; another employee's
  // sign-in replaces the whole identity.
  std::expected<void, std::string> save_user(const StoredUser& user) const;
  // Recorded (or, given nothing, forgotten) only for the stored employee `user_id`.
  std::expected<void, std::string> save_consent(std::string_view user_id,
                                                const std::optional<StoredConsent>& consent) const;
  // Signed out on purpose: the file goes, and so does any refused employee kept in memory.
  void remove() const;
  // The stored employee's sign-in was refused and nothing can replace it: the file goes, so that
  // no later start resumes offline as them, but who they were is kept in memory for the rest of
  // the run, since their recording goes on. With the file already gone, an earlier refusal's
  // employee stays.
  void withdraw() const;
  // The employee of the latest withdrawal, until a sign-in saves a user or `remove`.
  std::optional<StoredUser> refused_user() const;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::expected<void, std::string> write(const StoredIdentity& identity) const;

  std::filesystem::path path_;
  // Read-modify-write of the file: a consent recorded while a sign-in rewrites the user. Also
  // guards `refused_`.
  mutable std::mutex mutex_;
  mutable std::optional<StoredUser> refused_;
};

}  // namespace corvane
