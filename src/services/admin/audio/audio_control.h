// The hub's sound outputs, through the hub's audio script "asoundctl.sh" of the program folder,
// which runs as a child of the service. The script's failures become errors that tell an output
// that is not there from other failures. No state is kept; any thread may call.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace velmor::admin {

// An output that the script does not find. Its text is the not-found text, and the detail
// AudioDeviceNotFound names the output.
inline constexpr ErrorKind kErrAudioDeviceNotFound{"audio device not found"};

struct AudioDeviceNotFound : ErrorDetail {
  std::string device_name;
  std::string recommend_fix;  // Replaces the usual advice when it is not empty.
};

Error AudioDeviceNotFoundError(std::string_view device_name, std::string_view recommend_fix = {});

// The script ended with a status other than 0 for another reason: "Command %q exited with a
// non-zero result: %s", with the command line and what the script wrote to its error output.
inline constexpr ErrorKind kErrNonZeroExit{"command exited with a non-zero result"};

Error NonZeroExitError(std::string_view command, std::string_view error_output);

// An output as the script names it.
struct AudioDevice {
  int64_t index = 0;
  std::string name;
  std::string description;
};

// One line of the listing, "INDEX;NAME;DESCRIPTION" with any further fields ignored. Fails with
// "invalid device info format %q" when it has fewer fields or the index is no whole number.
Result<AudioDevice> ParseDeviceList(std::string_view line);

// The runner of the script, which it finds in the program folder. It keeps no state.
class AudioCtl {
 public:
  // The outputs in the script's order; a line that does not parse fails the whole listing.
  Result<std::vector<AudioDevice>> ListDevice(const Context& context) const;

  // The name of the default output.
  Result<std::string> CurrentDevice(const Context& context) const;

  // Makes `name` the default output.
  Status UseDevice(const Context& context, std::string_view name) const;

  // Plays a test sound on `name`.
  Status TestDevice(const Context& context, std::string_view name) const;
};

}  // namespace velmor::admin
