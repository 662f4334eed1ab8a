// What the commands that run once have of their terminal: a log, standard input and output.

#pragma once

#include <string>
#include <string_view>

#include "platform/log/log.h"
#include "value/configuration.h"

namespace velmor::commands {

// The logger "fernwick.client", which writes to `appender` ("stdout" or "stderr") and as the keys
// below "client.log" say. It becomes the process's logger.
log::Logger SetUpConsoleLogging(const Configuration& configuration, const std::string& appender,
                                bool debug = false);

// Whether standard input carries data: a pipe or a file, even an empty one, but no terminal.
bool IsStdinPipe();

// The most that a command takes as a payload, from standard input or a file: far more than a run
// passes on, and still within a small hub's memory.
inline constexpr size_t kLargestPayload = size_t{64} << 20;

// Standard input to its end. Fails with kErrTooLarge past kLargestPayload.
Result<std::string> ReadStandardInput();

// The payload of the file `name`, which may be a pipe or a device that never ends: it fails with
// kErrTooLarge past kLargestPayload.
Result<std::string> ReadPayloadFile(std::string_view name);

// Writes `bytes` whole, even while other threads print too.
void PrintBytes(std::string_view bytes);

}  // namespace velmor::commands
