// SSH access to the hub. It is on when the host's "ssh" unit is enabled and the host account is not
// denied by its switch line in "sshd_config": "DenyUsers velmor" denies it, the same line commented
// out as "#DenyUsers velmor" allows it. A change takes effect at the host's next start.

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "services/admin/host/host_command.h"

namespace velmor::admin {

// The host account whose SSH login the switch line governs.
inline constexpr std::string_view kHostAccount = "velmor";

// What a line of "sshd_config" says of the host account: none when it is no switch line, else
// whether the account is denied. A switch line holds "DenyUsers", names the account as its second
// field when it has two or more, and begins with "DenyUsers" or "#DenyUsers".
std::optional<bool> ReadSwitchLine(std::string_view line);

// Turns the first switch line into one that allows or denies the account; without one, denying
// adds "DenyUsers velmor" at the end. Tells whether anything changed.
bool SetSwitchLine(std::vector<std::string>& lines, bool allowed);

// Whether SSH is on. An account that is denied while the unit is enabled also gets the unit stopped
// and disabled, which fails nothing. Fails when "sshd_config" cannot be read.
Result<bool> GetSSH(const Context& context);

// Switches SSH on or off at the next start: rewrites the switch line, then enables or disables the
// unit. Does nothing when SSH already is so. Gives the combined output of the unit's command.
HostCommandResult SetSSH(const Context& context, bool enable);

}  // namespace velmor::admin
