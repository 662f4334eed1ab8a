// What the hub reports about the machine that it runs on: disk space and addresses.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "value/record.h"

namespace velmor::control {

struct DiskUsage {
  uint64_t total = 0;
  uint64_t used = 0;
  uint64_t free = 0;
};

// Of the file system that holds "/", in bytes.
Result<DiskUsage> RootFolderDiskUsage();

// The bytes of everything below `folder`, where a link counts as itself. If any part cannot be
// examined the result is 0, and not a sum that is too small.
uint64_t FolderSize(std::string_view folder);

// 0 for a file that cannot be examined.
uint64_t FileSize(std::string_view path);

struct SizeInfo {
  double size = 0;
  std::string unit;
  std::string formatted;  // "1.50 KB"

  static constexpr auto kFields =
      Fields(Field("Size", &SizeInfo::size), Field("Unit", &SizeInfo::unit),
             Field("SizeFormattedString", &SizeInfo::formatted));
};

// In the largest unit of which there is more than one: 1024 bytes are still "1024.00 B".
SizeInfo GetSizeInfo(uint64_t bytes);

struct InterfaceAddresses {
  std::string ipv4;
  std::string ipv6;

  static constexpr auto kFields =
      Fields(Field("IPv4", &InterfaceAddresses::ipv4), Field("IPv6", &InterfaceAddresses::ipv6));
};

// For each interface that is up and has both, its last addresses other than the loopback's.
std::vector<InterfaceAddresses> GetLocalIpAddresses();

}  // namespace velmor::control
