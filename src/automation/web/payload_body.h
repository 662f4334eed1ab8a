// Request bodies made of a component's payload, for the kinds whose "Content-Type" property chooses
// how the payload is sent.

#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "value/value.h"

namespace velmor::web {

// The media type of a payload sent as it stands: plain text for a text, JSON for an object or a
// list, an octet stream for bytes, and "text/plain" for anything else.
std::string_view DefaultContentType(const Value& payload);

// The members of the payload, read as JSON first when it is a text or bytes, as an URL-encoded
// form. Fails for a payload that is no object.
Result<std::string> UrlEncodedForm(const Value& payload);

}  // namespace velmor::web
