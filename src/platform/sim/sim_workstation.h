#pragma once

#include <mutex>

#include "platform/workstation.h"

namespace corvane::platform {

// A workstation whose facts the test sets.
class SimWorkstation final : public Workstation {
 public:
  void set_host_name(std::optional<std::string> name) {
    std::lock_guard lock(mutex_);
    host_name_ = std::move(name);
  }
  void set_default_routes(std::expected<std::vector<std::uint32_t>, std::string> routes) {
    std::lock_guard lock(mutex_);
    routes_ = std::move(routes);
  }
  void set_adapters(std::expected<std::vector<NetworkAdapter>, std::string> adapters) {
    std::lock_guard lock(mutex_);
    adapters_ = std::move(adapters);
  }

  std::optional<std::string> host_name() const override {
    std::lock_guard lock(mutex_);
    return host_name_;
  }
  std::expected<std::vector<std::uint32_t>, std::string> default_route_interfaces() const override {
    std::lock_guard lock(mutex_);
    return routes_;
  }
  std::expected<std::vector<NetworkAdapter>, std::string> adapters() const override {
    std::lock_guard lock(mutex_);
    return adapters_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> host_name_ = "sim-host";
  std::expected<std::vector<std::uint32_t>, std::string> routes_ = std::vector<std::uint32_t>{};
  std::expected<std::vector<NetworkAdapter>, std::string> adapters_ = std::vector<NetworkAdapter>{};
};

}  // namespace corvane::platform
