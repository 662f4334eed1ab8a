/*
 * Turns the values of camera properties from plain text into JSON and back, as the property's type
 * demands, and opens sealed camera passwords. Numbers are parsed and written anew in both
 * directions, so the result has one form however the input was spelled. A value that does not fit
 * its type fails with kErrUnmatchTypeData and a text that describes it.
 */
#include "devices/video/settings/property_values.h"

#include <cmath>

#include "base/numbers.h"
#include "base/text.h"
#include "platform/installation/keys.h"
#include "value/json.h"

namespace velmor::video {
namespace {

// For the text "abc" and the type int, the message after the kind's own text is "invalid string
// value abc for int type".
Error Unmatched(std::string_view what, PropertyType type) {
  return Errorf(kErrUnmatchTypeData, "{}: invalid {} for {} type", kErrUnmatchTypeData.text, what,
                PropertyTypeText(type));
}

Error UnreadableText(std::string_view text, PropertyType type) {
  return Unmatched(fmt::format("string value {}", text), type);
}

// How the reader names a value of the wrong kind: "string", "number 1.5", "bool".
std::string DescribeJson(std::string_view literal, bool with_number) {
  // The first character decides, which works only for text that has passed the JSON reader. The
  // caller must deal with "null" before, as it would be called a number here.
  switch (literal.front()) {
    case '"':
      return "string";
    case 't':
    case 'f':
      return "bool";
    case '[':
      return "array";
    case '{':
      return "object";
    default:
      return with_number ? fmt::format("number {}", literal) : "number";
  }
}

}  // namespace

std::string_view PropertyTypeText(PropertyType type) {
  switch (type) {
    case PropertyType::kString:
      return "string";
    case PropertyType::kInt:
      return "int";
    case PropertyType::kDouble:
      return "double";
    case PropertyType::kBool:
      return "bool";
  }
  // The value 4 has a name for messages, yet both conversions below refuse it.
  return static_cast<int>(type) == 4 ? "datetime" : "not supported";
}

Result<std::string> PropertyTextToJson(PropertyType type, std::string_view text) {
  switch (type) {
    case PropertyType::kString:
      return json::EncodeText(text);
    case PropertyType::kInt: {
      const Result<int64_t> number = ParseInt(text);
      if (!number) return UnreadableText(text, type);
      return std::to_string(*number);
    }
    case PropertyType::kDouble: {
      const Result<double> number = ParseFloat(text);
      if (!number) return UnreadableText(text, type);
      // JSON has no way to write infinity or NaN, even where the text parses as one.
      if (!std::isfinite(*number)) {
        return Errorf("json: unsupported value: {}", FormatFloatJson(*number));
      }
      return FormatFloatJson(*number);
    }
    case PropertyType::kBool: {
      const Result<bool> flag = ParseBool(text);
      if (!flag) return UnreadableText(text, type);
      return std::string(*flag ? "true" : "false");
    }
  }
  return kErrUnsupportConversion;
}

Result<std::string> PropertyJsonToText(PropertyType type, std::string_view json) {
  // Comes first because the type is used as an index into the four entries of `kEmpty` below;
  // another type needs an entry there and a wider range here.
  if (static_cast<int>(type) < 0 || static_cast<int>(type) > 3) return kErrUnsupportConversion;
  TRY(json::Parse(json));  // Text that is not JSON fails with the reader's own error.
  const std::string_view literal = TrimSpace(json);
  if (literal == "null") {
    static constexpr std::string_view kEmpty[] = {"", "0", "0", "false"};
    return std::string(kEmpty[static_cast<int>(type)]);
  }

  // There is a first character to look at, since empty text has already failed in the reader.
  const char first = literal.front();
  const bool is_number = first == '-' || (first >= '0' && first <= '9');
  switch (type) {
    case PropertyType::kString:
      if (first != '"')
        return Unmatched(fmt::format("value {}", DescribeJson(literal, false)), type);
      return json::Decode<std::string>(literal);
    case PropertyType::kInt: {
      // The reader's error for a non-number is a mere placeholder, replaced in the next line. A
      // quoted "5" is thus refused for an int, as "value string".
      const Result<int64_t> number = is_number ? ParseInt(literal) : Result<int64_t>(kErrNotFound);
      if (!number) return Unmatched(fmt::format("value {}", DescribeJson(literal, true)), type);
      return std::to_string(*number);
    }
    case PropertyType::kDouble: {
      const Result<double> number = is_number ? ParseFloat(literal) : Result<double>(kErrNotFound);
      if (!number) return Unmatched(fmt::format("value {}", DescribeJson(literal, true)), type);
      return FormatFloatPlain(*number);
    }
    case PropertyType::kBool:
      if (literal != "true" && literal != "false") {
        return Unmatched(fmt::format("value {}", DescribeJson(literal, false)), type);
      }
      return std::string(literal);
  }
  return kErrUnsupportConversion;
}

Result<std::string> OpenCameraPassword(std::string_view sealed) {
  // A camera without a password is no error: the empty text is returned without any decryption.
  if (sealed.empty()) return std::string();
  return installation::DecryptPassword(sealed);
}

}  // namespace velmor::video
