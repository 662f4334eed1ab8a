// The replies of the video-analytics server manager's routes: a JSON value, or an error body
// whose four members its clients read in pairs.

#pragma once

#include <optional>
#include <string_view>

#include "base/result.h"
#include "devices/common/api/replies.h"
#include "net/http/request.h"
#include "net/http/response.h"

namespace velmor::analytics {

// {"Message" and "error": message, "DetailMessage" and "detail": detail}.
http::Response ErrorReply(int status, std::string_view message, std::string_view detail);

// The same, after the ERROR entry `log_text`.
http::Response LoggedErrorReply(int status, std::string_view message, std::string_view detail,
                                std::string_view log_text);

// The JSON text "OK" of the event routes, and "Ok" of deletions.
Result<http::Response> OkReply();
Result<http::Response> DeletedReply();

// Reads the whole body, and decodes it, or gives the refusal: 400 with the two messages, of which
// the log gives each followed by " ERR : " and the error.
struct BodyWording {
  std::string_view read_failure;
  std::string_view decode_failure;
};
std::optional<http::Response> ReadRecord(http::Request& request, Readable target,
                                         const BodyWording& wording, bool first_value = false);

}  // namespace velmor::analytics
