// Camera property values between their stored text form and JSON, by property type, and the
// opening of the camera passwords that clients seal.

#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "devices/video/settings/records.h"

namespace velmor::video {

inline constexpr ErrorKind kErrUnmatchTypeData{"unmatch type and data"};
inline constexpr ErrorKind kErrUnsupportConversion{"unsupported data conversion"};

// "string", "int", "double", "bool", "datetime", or "not supported" for any other number.
std::string_view PropertyTypeText(PropertyType type);

// The JSON of a value stored as text: a string, a number or a flag. A text that does not read as
// its type fails with kErrUnmatchTypeData, and a type without conversion with
// kErrUnsupportConversion.
Result<std::string> PropertyTextToJson(PropertyType type, std::string_view text);

// The reverse: the stored text of a JSON value. Null is the empty value of the type ("", "0", "0",
// "false"); a value of another kind fails with kErrUnmatchTypeData, and text that is not JSON with
// the reader's error.
Result<std::string> PropertyJsonToText(PropertyType type, std::string_view json);

// A camera password that a client sealed under the installation's platform key, as base64. An
// empty text is an empty password.
Result<std::string> OpenCameraPassword(std::string_view sealed);

}  // namespace velmor::video
