#include "platform/workstation_facts.h"

#include <algorithm>

namespace corvane {

std::string read_hostname(const platform::Workstation& ws) {
  auto name = ws.host_name();
  return name && !name->empty() ? *name : "unknown";
}

std::string local_ipv4(const platform::Workstation& ws) {
  const auto routes = ws.default_route_interfaces();
  if (!routes || routes->empty()) return "0.0.0.0";
  const auto adapters = ws.adapters();
  if (!adapters) return "0.0.0.0";
  for (const auto& adapter : *adapters) {
    if (std::find(routes->begin(), routes->end(), adapter.interface_index) == routes->end()) {
      continue;
    }
    for (const auto& addr : adapter.unicast) {
      if (addr.family == platform::IpAddress::Family::V4) return addr.text;
    }
  }
  return "0.0.0.0";
}

}  // namespace corvane
