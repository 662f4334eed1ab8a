// The host's name, as its host-name file gives it.

#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace velmor::admin {

// The content of "etc/hostname" below the host root, white space trimmed at both ends. Fails when
// the file cannot be read.
Result<std::string> GetHostname();

// `name` made fit to be part of one plain file name: every byte but ASCII letters, digits, ".",
// "-" and "_" becomes "_", so that a host-name file that holds "/" or "../" never moves the file
// out of its folder. A host name that is one keeps its spelling.
std::string HostnameInFileName(std::string_view name);

}  // namespace velmor::admin
