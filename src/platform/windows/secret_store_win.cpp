// Windows Credential Manager: generic credentials, one per target name, the secret stored as its
// UTF-16 little-endian code units without a terminating zero.
#include <windows.h>
// windows.h first
#include <wincred.h>

#include <cstring>

#include "platform/secret_store.h"
#include "platform/windows/credential_errors.h"
#include "platform/windows/wide_text.h"

namespace corvane::platform {
namespace {

SecretStoreError store_error(DWORD code) {
  if (code == ERROR_NOT_FOUND) {
    return {SecretStoreFailure::NotFound, std::string(kNoMatchingEntryText)};
  }
  if (code == ERROR_NO_SUCH_LOGON_SESSION) {
    return {SecretStoreFailure::NoAccess,
            "Couldn't access platform secure storage: " + credential_error_name(code)};
  }
  return {SecretStoreFailure::Other,
          "Platform secure storage failure: " + credential_error_name(code)};
}

class CredentialManagerStore final : public SecretStore {
 public:
  std::expected<void, SecretStoreError> write(const SecretEntry& entry,
                                              std::string_view secret) override {
    std::wstring target = to_wide(entry.target);
    std::wstring comment = to_wide(entry.comment);
    std::wstring user = to_wide(entry.user_name);
    std::wstring alias;
    const std::wstring blob = to_wide(secret);
    CREDENTIALW credential{};
    credential.Flags = 0;
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.Comment = comment.data();
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size() * sizeof(wchar_t));
    credential.CredentialBlob =
        blob.empty() ? nullptr : reinterpret_cast<LPBYTE>(const_cast<wchar_t*>(blob.data()));
    credential.Persist = CRED_PERSIST_ENTERPRISE;
    credential.AttributeCount = 0;
    credential.Attributes = nullptr;
    credential.TargetAlias = alias.data();
    credential.UserName = user.data();
    if (!CredWriteW(&credential, 0)) return std::unexpected(store_error(GetLastError()));
    return {};
  }

  std::expected<std::string, SecretStoreError> read(std::string_view target) override {
    const std::wstring name = to_wide(target);
    CREDENTIALW* found = nullptr;
    if (!CredReadW(name.c_str(), CRED_TYPE_GENERIC, 0, &found)) {
      return std::unexpected(store_error(GetLastError()));
    }
    const DWORD size = found->CredentialBlobSize;
    std::wstring units;
    if (size % 2 == 0 && size > 0) {
      units.resize(size / 2);
      std::memcpy(units.data(), found->CredentialBlob, size);
    }
    CredFree(found);
    std::string secret;
    if (size % 2 != 0 || !from_wide_strict(units, secret)) {
      return std::unexpected(
          SecretStoreError{SecretStoreFailure::Undecodable, std::string(kUndecodableSecretText)});
    }
    return secret;
  }

  std::expected<void, SecretStoreError> remove(std::string_view target) override {
    const std::wstring name = to_wide(target);
    if (!CredDeleteW(name.c_str(), CRED_TYPE_GENERIC, 0)) {
      return std::unexpected(store_error(GetLastError()));
    }
    return {};
  }
};

}  // namespace

SecretStore& system_secret_store() {
  static CredentialManagerStore store;
  return store;
}

}  // namespace corvane::platform
