#include "services/control/host/host.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/statvfs.h>

#include <bit>
#include <cerrno>
#include <map>
#include <optional>

#include "base/file.h"
#include "base/handle.h"
#include "base/text.h"
#include "net/address.h"

namespace velmor::control {
namespace {

constexpr std::string_view kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB"};
constexpr double kUnitStep = 1024;

std::optional<net::IpAddress> IpOf(const sockaddr* address) {
  if (address != nullptr && address->sa_family == AF_INET) {
    const in_addr& v4 = reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
    return net::IpAddress::V4(std::bit_cast<std::array<uint8_t, 4>>(v4));
  }
  if (address != nullptr && address->sa_family == AF_INET6) {
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    return net::IpAddress(std::bit_cast<net::IpAddress::Bytes>(v6));
  }
  return std::nullopt;
}

}  // namespace

DiskUsage RootFolderDiskUsage() {
  struct statvfs root = {};
  if (statvfs("/", &root) != 0) return {};
  return {.total = root.f_blocks * root.f_frsize,
          .used = (root.f_blocks - root.f_bfree) * root.f_frsize,
          .free = root.f_bavail * root.f_frsize};
}

uint64_t FolderSize(std::string_view folder) {
  uint64_t size = 0;
  const Status walked = WalkFolder(folder, [&size](const FolderEntry& entry) -> Result<WalkStep> {
    if (!entry.IsFolder()) size += TRY(StatLink(entry.path)).size;
    return WalkStep::kContinue;
  });
  return walked ? size : 0;
}

uint64_t FileSize(std::string_view path) { return Stat(path).value_or(FileInfo()).size; }

SizeInfo GetSizeInfo(uint64_t bytes) {
  auto size = static_cast<double>(bytes);
  size_t unit = 0;
  while (size > kUnitStep && unit + 1 < std::size(kUnits)) {
    size /= kUnitStep;
    ++unit;
  }
  return {size, std::string(kUnits[unit]), fmt::format("{:.2f} {}", size, kUnits[unit])};
}

std::vector<InterfaceAddresses> GetLocalIpAddresses() {
  ifaddrs* first = nullptr;
  if (getifaddrs(&first) != 0) {
    fmt::print("{}\n", SystemError("getifaddrs", errno));
    return {};
  }
  const Handle<ifaddrs, freeifaddrs> list(first);

  std::map<unsigned, InterfaceAddresses> by_index;
  for (const ifaddrs* entry = first; entry != nullptr; entry = entry->ifa_next) {
    const std::optional<net::IpAddress> ip = IpOf(entry->ifa_addr);
    if ((entry->ifa_flags & IFF_UP) == 0 || !ip || ip->IsLoopback()) continue;

    // A further IPv4 address may be listed under an alias of its interface, "eth0:1".
    const std::string name(Cut(entry->ifa_name, ":").before);
    InterfaceAddresses& addresses = by_index[if_nametoindex(name.c_str())];
    (ip->IsV4() ? addresses.ipv4 : addresses.ipv6) = ip->ToString();
  }

  std::vector<InterfaceAddresses> complete;
  for (const auto& [index, addresses] : by_index) {
    if (!addresses.ipv4.empty() && !addresses.ipv6.empty()) complete.push_back(addresses);
  }
  return complete;
}

}  // namespace velmor::control
