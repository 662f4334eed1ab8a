// The host's power, name and time zone: the host programs and hub scripts behind the power, host
// name and time-zone routes. Each runs in the calling task, without a time limit of its own.

#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "services/admin/host/host_command.h"

namespace velmor::admin {

// The zone that a factory reset sets.
inline constexpr std::string_view kFactoryTimezone = "Asia/Tokyo";

// Runs "sync" on the host, whose failure does not matter, then "shutdown" "-h" "now".
Status PowerOff(const Context& context);

// Runs the hub image's "vhubreset.sh", which returns the hub's own settings to their factory state.
Status FactoryReset(const Context& context);

// Runs "sethost.sh" with `name` as its one argument; the script refuses a name that is no host
// name.
Status SetHostname(const Context& context, std::string_view name);

// Every zone name that "timedatectl" "list-timezones" gives, in its order.
Result<std::vector<std::string>> ListTimezones(const Context& context);

// The zone of the "Time zone:" line of "timedatectl" "status"; empty when there is none.
Result<std::string> GetTimezone(const Context& context);
std::string ParseTimezone(std::string_view status);

// Runs "timedatectl" "set-timezone" with `zone`, which the host refuses when it does not know it.
// A zone that begins with "-" would be read as an option: it fails with kErrInvalidTimezone and
// runs nothing.
inline constexpr ErrorKind kErrInvalidTimezone{"invalid time zone"};
HostCommandResult SetTimezone(const Context& context, std::string_view zone);

}  // namespace velmor::admin
