#pragma once

#include <map>
#include <mutex>
#include <optional>

#include "platform/secret_store.h"

namespace corvane::platform {

// An in-memory secret store for tests. A failure set with fail_with() answers every call until
// it is cleared.
class SimSecretStore final : public SecretStore {
 public:
  struct Item {
    SecretEntry entry;
    std::string secret;
  };

  void fail_with(std::optional<SecretStoreError> failure) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(failure);
  }
  std::optional<Item> item(std::string_view target) const {
    std::lock_guard lock(mutex_);
    const auto it = items_.find(target);
    if (it == items_.end()) return std::nullopt;
    return it->second;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

  std::expected<void, SecretStoreError> write(const SecretEntry& entry,
                                              std::string_view secret) override {
    std::lock_guard lock(mutex_);
    if (failure_) return std::unexpected(*failure_);
    items_.insert_or_assign(entry.target, Item{entry, std::string(secret)});
    return {};
  }
  std::expected<std::string, SecretStoreError> read(std::string_view target) override {
    std::lock_guard lock(mutex_);
    if (failure_) return std::unexpected(*failure_);
    const auto it = items_.find(target);
    if (it == items_.end()) return std::unexpected(not_found());
    return it->second.secret;
  }
  std::expected<void, SecretStoreError> remove(std::string_view target) override {
    std::lock_guard lock(mutex_);
    if (failure_) return std::unexpected(*failure_);
    const auto it = items_.find(target);
    if (it == items_.end()) return std::unexpected(not_found());
    items_.erase(it);
    return {};
  }

 private:
  static SecretStoreError not_found() {
    return {SecretStoreFailure::NotFound, std::string(kNoMatchingEntryText)};
  }

  mutable std::mutex mutex_;
  std::map<std::string, Item, std::less<>> items_;
  std::optional<SecretStoreError> failure_;
};

}  // namespace corvane::platform
