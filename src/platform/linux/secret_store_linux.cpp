// The Secret Service (gnome-keyring, KWallet) through libsecret. One item per target name,
// labelled with the entry's comment; the secret is stored as its exact UTF-8 bytes.
#include <libsecret/secret.h>

#include <algorithm>
#include <memory>
#include <string>

#include "platform/secret_store.h"

namespace corvane::platform {
namespace {

const SecretSchema* credential_schema() {
  static const SecretSchema schema = {"com.corvane.Duzorirod.Credential",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

struct ErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
struct ValueDeleter {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};

// No bus, or nothing owning the Secret Service name on it.
bool is_unreachable(const GError* error) {
  if (error->domain == G_IO_ERROR) return true;
  if (error->domain != G_DBUS_ERROR) return false;
  switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      return true;
    default:
      return false;
  }
}

SecretStoreError map_error(GError* raw) {
  const std::unique_ptr<GError, ErrorDeleter> error(raw);
  const std::string message = error->message != nullptr ? error->message : "unknown error";
  if (is_unreachable(error.get())) {
    return {SecretStoreFailure::NoAccess, "Couldn't access platform secure storage: " + message};
  }
  return {SecretStoreFailure::Other, "Platform secure storage failure: " + message};
}

// g_utf8_validate refuses NUL characters, which are valid text: check the pieces between them.
bool is_utf8(std::string_view text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t nul = std::min(text.find('\0', start), text.size());
    if (!g_utf8_validate(text.data() + start, static_cast<gssize>(nul - start), nullptr)) {
      return false;
    }
    start = nul + 1;
  }
  return true;
}

SecretStoreError not_found() {
  return {SecretStoreFailure::NotFound, std::string(kNoMatchingEntryText)};
}

class LibsecretStore final : public SecretStore {
 public:
  std::expected<void, SecretStoreError> write(const SecretEntry& entry,
                                              std::string_view secret) override {
    const std::unique_ptr<SecretValue, ValueDeleter> value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    GError* error = nullptr;
    const gboolean stored = secret_password_store_binary_sync(
        credential_schema(), SECRET_COLLECTION_DEFAULT, entry.comment.c_str(), value.get(), nullptr,
        &error, "target", entry.target.c_str(), "service", entry.service.c_str(), "username",
        entry.user_name.c_str(), nullptr);
    if (error != nullptr) return std::unexpected(map_error(error));
    if (!stored) {
      return std::unexpected(SecretStoreError{SecretStoreFailure::Other,
                                              "Platform secure storage failure: item not stored"});
    }
    return {};
  }

  std::expected<std::string, SecretStoreError> read(std::string_view target) override {
    const std::string key(target);
    GError* error = nullptr;
    SecretValue* raw = secret_password_lookup_binary_sync(credential_schema(), nullptr, &error,
                                                          "target", key.c_str(), nullptr);
    if (error != nullptr) return std::unexpected(map_error(error));
    if (raw == nullptr) return std::unexpected(not_found());
    const std::unique_ptr<SecretValue, ValueDeleter> value(raw);
    gsize length = 0;
    const gchar* data = secret_value_get(value.get(), &length);
    std::string secret(data, length);
    if (!is_utf8(secret)) {
      return std::unexpected(
          SecretStoreError{SecretStoreFailure::Undecodable, std::string(kUndecodableSecretText)});
    }
    return secret;
  }

  std::expected<void, SecretStoreError> remove(std::string_view target) override {
    const std::string key(target);
    GError* error = nullptr;
    const gboolean removed = secret_password_clear_sync(credential_schema(), nullptr, &error,
                                                        "target", key.c_str(), nullptr);
    if (error != nullptr) return std::unexpected(map_error(error));
    if (!removed) return std::unexpected(not_found());
    return {};
  }
};

}  // namespace

SecretStore& system_secret_store() {
  static LibsecretStore store;
  return store;
}

}  // namespace corvane::platform
