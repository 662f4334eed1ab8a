/*
 * Places the built-in paths of an installation below the root that LOOMIX_ROOT names. The variable
 * is read at each call and nothing is stored, so a change shows in the next path asked for.
 */
#include "platform/installation/paths.h"

#include "base/environment.h"
#include "base/file.h"
#include "base/path.h"
#include "base/text.h"

namespace velmor::installation {
namespace {

// Without a final "/", and so empty for the real root.
std::string Root() {
  // "/tmp/hub/" becomes "/tmp/hub" and "/" becomes empty. A value that cannot be made absolute is
  // used as written.
  const std::string root = GetEnvironment("LOOMIX_ROOT");
  if (root.empty()) return root;
  return std::string(TrimSuffix(AbsolutePath(root).value_or(root), "/"));
}

}  // namespace

// Joined without a separator, so `path` must begin with "/".
std::string Path(std::string_view path) { return Root().append(path); }

bool IsRootMoved() { return !Root().empty(); }

std::string ConfigPath(std::string_view name) { return Path(JoinPath("/etc/loomix", name)); }

std::string DataPath(std::string_view name) { return Path(JoinPath("/var/opt/loomix", name)); }

std::string LogPath(std::string_view name) { return Path(JoinPath("/var/log/loomix", name)); }

std::string LogFilePattern(std::string_view program) {
  // fmt acts on braces only and leaves "%s" alone.
  return LogPath(fmt::format("{}-%s.log", program));
}

std::string CertificateFile() { return JoinPath(CertificateFolder(), kCertificateName); }

std::string CertificateKeyFile() { return JoinPath(CertificateFolder(), kCertificateKeyName); }

}  // namespace velmor::installation
