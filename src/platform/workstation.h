#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace corvane::platform {

struct IpAddress {
  enum class Family { V4, V6 } family;
  std::string text;  // dotted quad for V4
};

struct NetworkAdapter {
  std::uint32_t interface_index = 0;
  std::string name;
  std::vector<IpAddress> unicast;  // in the system's order
};

// The facts about this workstation that sessions and consents carry.
class Workstation {
 public:
  virtual ~Workstation() = default;
  // Nothing when the name cannot be read.
  virtual std::optional<std::string> host_name() const = 0;
  // Interface indices of the routes whose destination is 0.0.0.0, in route-table order.
  virtual std::expected<std::vector<std::uint32_t>, std::string> default_route_interfaces()
      const = 0;
  // Adapters in the system's adapter-list order.
  virtual std::expected<std::vector<NetworkAdapter>, std::string> adapters() const = 0;
};

// The real workstation of this platform.
const Workstation& this_workstation();

}  // namespace corvane::platform
