#include "services/control/host/host.h"

#include <sys/statvfs.h>

#include <map>

#include "base/file.h"
#include "net/interfaces.h"

namespace velmor::control {
namespace {

constexpr std::string_view kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB"};
constexpr double kUnitStep = 1024;

}  // namespace

Result<DiskUsage> RootFolderDiskUsage() {
  struct statvfs root = {};
  if (statvfs("/", &root) != 0) return SystemError("statvfs", errno);
  return DiskUsage{.total = root.f_blocks * root.f_frsize,
                   .used = (root.f_blocks - root.f_bfree) * root.f_frsize,
                   .free = root.f_bavail * root.f_frsize};
}

uint64_t FolderSize(std::string_view folder) {
  uint64_t size = 0;
  const Status walked = WalkFolder(folder, [&size](const FolderEntry& entry) -> Result<WalkStep> {
    if (entry.IsFolder()) return WalkStep::kContinue;
    // Other programs write these folders: a file may be gone by now.
    const Result<FileInfo> info = StatLink(entry.path);
    if (!info.Is(kErrNotFound)) size += TRY(info).size;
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
  const Result<std::vector<net::InterfaceAddress>> listed = net::ListInterfaceAddresses();
  if (!listed) {
    fmt::print("{}\n", listed.error());
    return {};
  }

  std::map<unsigned, InterfaceAddresses> by_index;
  for (const net::InterfaceAddress& address : *listed) {
    if (!address.up || address.ip.IsLoopback()) continue;

    InterfaceAddresses& addresses = by_index[address.interface_index];
    (address.ip.IsV4() ? addresses.ipv4 : addresses.ipv6) = address.ip.ToString();
  }

  std::vector<InterfaceAddresses> complete;
  for (const auto& [index, addresses] : by_index) {
    if (!addresses.ipv4.empty() && !addresses.ipv6.empty()) complete.push_back(addresses);
  }
  return complete;
}

}  // namespace velmor::control
