/*
 * Reads named arguments whose values may come in several types, and converts them to the one the
 * caller wants. The getters answer nullopt for what they cannot convert, and the two helpers hold
 * the conversions they share.
 */
#include "devices/serial/family/action.h"

#include "base/encoding.h"
#include "base/numbers.h"
#include "base/text.h"

namespace velmor::serial {
namespace {

std::optional<int64_t> WholePart(const Value& value) {
  if (const bool* flag = value.IfBool()) return *flag ? 1 : 0;
  if (const int64_t* integer = value.IfInt()) return *integer;
  if (const double* number = value.IfDouble()) return TruncateOrLowest<int64_t>(*number);
  return std::nullopt;
}

std::optional<std::string> ToBytes(const Value& value) {
  // Text is taken as Base64, while a bytes value is used as it is.
  if (const std::string* text = value.IfText()) return ToOptional(DecodeBase64(*text));
  if (const std::string* bytes = value.IfBytes()) return *bytes;
  return std::nullopt;
}

}  // namespace

std::optional<bool> Args::GetBool(std::string_view name) const {
  const Value& value = object_[name];
  if (const std::string* text = value.IfText()) {
    if (*text == "1" || EqualsIgnoreCase(*text, "true")) return true;
    if (*text == "0" || EqualsIgnoreCase(*text, "false")) return false;
  }
  // Other text, such as "yes" or "2", falls through to here and gives nullopt, while the integer 2
  // is true and -1 is false.
  if (const std::optional<int64_t> number = WholePart(value)) return *number > 0;
  return std::nullopt;
}

std::optional<int64_t> Args::GetInt(std::string_view name) const {
  const Value& value = object_[name];
  if (const std::string* text = value.IfText()) return ToOptional(ParseInt(*text));
  return WholePart(value);
}

std::optional<std::string> Args::GetByteArray(std::string_view name) const {
  const Value* value = object_.Find(name);
  if (value == nullptr) return std::nullopt;
  // A null that is present means an empty array, while an absent name gives nullopt.
  return value->IsNull() ? std::string() : ToBytes(*value);
}

std::optional<std::vector<std::string>> Args::GetByteArrays(std::string_view name) const {
  const Value* value = object_.Find(name);
  if (value == nullptr) return std::nullopt;

  std::vector<std::string> arrays;
  for (const Value& element : value->Elements()) {
    // Elements that do not convert are left out, null among them, so the result can be shorter and
    // positions can shift.
    if (std::optional<std::string> bytes = ToBytes(element)) arrays.push_back(std::move(*bytes));
  }
  return arrays;
}

}  // namespace velmor::serial
