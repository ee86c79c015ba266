#include <winsock2.h>
// winsock2.h before windows.h and the IP helper
#include <windows.h>
#include <ws2tcpip.h>
// then
#include <iphlpapi.h>

#include <fmt/format.h>

#include <vector>

#include "platform/windows/wide_text.h"
#include "platform/workstation.h"

namespace corvane::platform {
namespace {

std::string address_text(const SOCKADDR* addr) {
  char text[INET6_ADDRSTRLEN] = {};
  if (addr->sa_family == AF_INET) {
    const auto* sin = reinterpret_cast<const sockaddr_in*>(addr);
    if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text) != nullptr) return text;
  } else if (addr->sa_family == AF_INET6) {
    const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(addr);
    if (inet_ntop(AF_INET6, &sin6->sin6_addr, text, sizeof text) != nullptr) return text;
  }
  return {};
}

class WindowsWorkstation final : public Workstation {
 public:
  std::optional<std::string> host_name() const override {
    DWORD size = 0;
    GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);
    if (size == 0) return std::nullopt;
    std::wstring name(size, L'\0');
    if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &size)) {
      return std::nullopt;
    }
    name.resize(size);
    return from_wide(name);
  }

  std::expected<std::vector<std::uint32_t>, std::string> default_route_interfaces() const override {
    ULONG size = 60;
    std::vector<unsigned char> buf(size);
    DWORD rc = GetIpForwardTable(reinterpret_cast<MIB_IPFORWARDTABLE*>(buf.data()), &size, FALSE);
    if (rc == ERROR_INSUFFICIENT_BUFFER) {
      buf.resize(size);
      rc = GetIpForwardTable(reinterpret_cast<MIB_IPFORWARDTABLE*>(buf.data()), &size, FALSE);
    }
    if (rc != NO_ERROR) return std::unexpected(fmt::format("GetIpForwardTable failed: {}", rc));
    const auto* table = reinterpret_cast<const MIB_IPFORWARDTABLE*>(buf.data());
    std::vector<std::uint32_t> out;
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      if (table->table[i].dwForwardDest == 0) out.push_back(table->table[i].dwForwardIfIndex);
    }
    return out;
  }

  std::expected<std::vector<NetworkAdapter>, std::string> adapters() const override {
    ULONG size = 15'000;
    std::vector<unsigned char> buf(size);
    ULONG rc = GetAdaptersAddresses(AF_INET, 0, nullptr,
                                    reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
    if (rc == ERROR_BUFFER_OVERFLOW) {
      buf.resize(size);
      rc = GetAdaptersAddresses(AF_INET, 0, nullptr,
                                reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
    }
    if (rc != NO_ERROR) return std::unexpected(fmt::format("GetAdaptersAddresses failed: {}", rc));
    std::vector<NetworkAdapter> out;
    for (auto* a = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buf.data()); a != nullptr;
         a = a->Next) {
      NetworkAdapter adapter;
      adapter.interface_index = a->IfIndex;
      adapter.name = a->FriendlyName != nullptr ? from_wide(a->FriendlyName) : a->AdapterName;
      for (auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
        const SOCKADDR* addr = u->Address.lpSockaddr;
        if (addr == nullptr) continue;
        std::string text = address_text(addr);
        if (text.empty()) continue;
        adapter.unicast.push_back(
            {addr->sa_family == AF_INET ? IpAddress::Family::V4 : IpAddress::Family::V6,
             std::move(text)});
      }
      out.push_back(std::move(adapter));
    }
    return out;
  }
};

}  // namespace

const Workstation& this_workstation() {
  static const WindowsWorkstation ws;
  return ws;
}

}  // namespace corvane::platform
