// The checks that a request's values pass before they reach the host: a host program's arguments
// or standard input, a file name, a certificate's names, a crontab or a configuration file. Every
// route that hands such a value on asks here first, and refuses a value that fails with its own
// parameter error ("invalid request parameters"), before anything has run. The error says which
// value failed and why, never the value itself, so that the log line it goes to stays one line.
//
//   if (const Status checked = CheckHostText("hostname", body->hostname); !checked) {
//     return BadRequest(checked.error());
//   }

#pragma once

#include <string_view>

#include "base/result.h"

namespace velmor::admin {

// A value that a host program reads as one line, of its standard input or of a file that it
// reads line by line ("apmode.conf", the network scripts' settings file): no CR, LF or NUL, which
// would end it early or make two of it. `name` names the value in the error.
Status CheckHostLine(std::string_view name, std::string_view line);

// A password that a host program reads as a line of its standard input (passwd, the broker's
// user script, the key store's openssl): the check of a line.
Status CheckHostPassword(std::string_view name, std::string_view password);

// A name or other text that goes to a host program as one argument, into a certificate's subject
// or alternative names, or onto one line of a host file: no control character at all.
Status CheckHostText(std::string_view name, std::string_view text);

// A text that becomes one entry of a folder: not empty, "." or "..", without "/" and without a
// control character, and short enough for a file system to hold (255 bytes).
Status CheckHostFileName(std::string_view name, std::string_view file_name);

}  // namespace velmor::admin
