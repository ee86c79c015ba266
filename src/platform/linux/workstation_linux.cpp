#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/utsname.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/workstation.h"

namespace corvane::platform {
namespace {

class LinuxWorkstation final : public Workstation {
 public:
  std::optional<std::string> host_name() const override {
    utsname u{};
    if (uname(&u) != 0) return std::nullopt;
    return std::string(u.nodename);
  }

  // The kernel's IPv4 routing table, /proc/net/route: "Iface Destination Gateway ...", the
  // destination in hexadecimal network byte order.
  std::expected<std::vector<std::uint32_t>, std::string> default_route_interfaces() const override {
    std::ifstream in("/proc/net/route");
    if (!in) return std::unexpected(std::string("cannot read /proc/net/route"));
    std::string line;
    std::getline(in, line);  // header
    std::vector<std::uint32_t> out;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string iface, destination;
      if (!(fields >> iface >> destination)) continue;
      if (destination != "00000000") continue;
      if (const unsigned index = if_nametoindex(iface.c_str()); index != 0) out.push_back(index);
    }
    return out;
  }

  std::expected<std::vector<NetworkAdapter>, std::string> adapters() const override {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return std::unexpected(std::string(std::strerror(errno)));
    std::vector<NetworkAdapter> out;
    for (const ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
      if (ifa->ifa_name == nullptr) continue;
      NetworkAdapter* adapter = nullptr;
      for (auto& a : out) {
        if (a.name == ifa->ifa_name) adapter = &a;
      }
      if (adapter == nullptr) {
        out.push_back({if_nametoindex(ifa->ifa_name), ifa->ifa_name, {}});
        adapter = &out.back();
      }
      if (ifa->ifa_addr == nullptr) continue;
      char text[INET6_ADDRSTRLEN] = {};
      if (ifa->ifa_addr->sa_family == AF_INET) {
        const auto* sin = reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr);
        if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text) != nullptr) {
          adapter->unicast.push_back({IpAddress::Family::V4, text});
        }
      } else if (ifa->ifa_addr->sa_family == AF_INET6) {
        const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(ifa->ifa_addr);
        if (inet_ntop(AF_INET6, &sin6->sin6_addr, text, sizeof text) != nullptr) {
          adapter->unicast.push_back({IpAddress::Family::V6, text});
        }
      }
    }
    freeifaddrs(list);
    return out;
  }
};

}  // namespace

const Workstation& this_workstation() {
  static const LinuxWorkstation ws;
  return ws;
}

}  // namespace corvane::platform
