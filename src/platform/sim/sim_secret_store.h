#pragma once

#include <functional>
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

  // Called at the start of every write, read and remove, outside the store's lock: a test can
  // make the store slow or block it, as a keyring prompt or a bus timeout would.
  void set_hook(std::function<void(std::string_view operation)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }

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
    run_hook("write");
    std::lock_guard lock(mutex_);
    if (failure_) return std::unexpected(*failure_);
    items_.insert_or_assign(entry.target, Item{entry, std::string(secret)});
    return {};
  }
  std::expected<std::string, SecretStoreError> read(std::string_view target) override {
    run_hook("read");
    std::lock_guard lock(mutex_);
    if (failure_) return std::unexpected(*failure_);
    const auto it = items_.find(target);
    if (it == items_.end()) return std::unexpected(not_found());
    return it->second.secret;
  }
  std::expected<void, SecretStoreError> remove(std::string_view target) override {
    run_hook("remove");
    std::lock_guard lock(mutex_);
    if (failure_) return std::unexpected(*failure_);
    const auto it = items_.find(target);
    if (it == items_.end()) return std::unexpected(not_found());
    items_.erase(it);
    return {};
  }

 private:
  void run_hook(std::string_view operation) {
    std::function<void(std::string_view)> hook;
    {
      std::lock_guard lock(mutex_);
      hook = hook_;
    }
    if (hook) hook(operation);
  }
  static SecretStoreError not_found() {
    return {SecretStoreFailure::NotFound, std::string(kNoMatchingEntryText)};
  }

  mutable std::mutex mutex_;
  std::map<std::string, Item, std::less<>> items_;
  std::optional<SecretStoreError> failure_;
  std::function<void(std::string_view)> hook_;
};

}  // namespace corvane::platform
