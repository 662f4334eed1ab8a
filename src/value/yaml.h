// YAML to and from a Value; FromValue() and ToValue() lead on to records.

#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "value/value.h"

namespace velmor::yaml {

// Reads the first document; an empty text is null. Unquoted scalars become null, booleans (true and
// false only), integers or doubles where they read as such, and keys become their text. Aliases and
// merge keys are resolved. Repeated keys and documents that aliases blow up are refused.
Result<Value> Parse(std::string_view text);

// Reads a file that people may write in either form: JSON when its first byte, after a UTF-8
// byte-order mark, is "{" or "[", and YAML otherwise. Failures begin "unmarshal json" or
// "unmarshal yaml".
Result<Value> ParseJsonOrYaml(std::string_view text);

// Writes one document in block style, with sorted keys and a final line feed.
Result<std::string> Encode(const Value& value);

}  // namespace velmor::yaml
