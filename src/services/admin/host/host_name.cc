#include "services/admin/host/host_name.h"

#include "base/file.h"
#include "base/text.h"
#include "services/admin/host/host_paths.h"

namespace velmor::admin {

Result<std::string> GetHostname() {
  const std::string content = TRY(ReadFile(HostPath("etc/hostname")));
  return std::string(TrimSpace(content));
}

std::string HostnameInFileName(std::string_view name) {
  std::string plain(name);
  for (char& byte : plain) {
    if (!IsAsciiAlphanumeric(byte) && byte != '.' && byte != '-' && byte != '_') byte = '_';
  }
  return plain;
}

}  // namespace velmor::admin
