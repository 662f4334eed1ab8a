#include "automation/engine/contract/properties.h"

#include <algorithm>

#include "base/crypto/cipher.h"
#include "base/text.h"
#include "base/utf8.h"
#include "value/convert.h"
#include "value/lookup.h"
#include "value/structure.h"

namespace velmor::action {
namespace {

std::optional<size_t> LengthOf(const Value& value) {
  if (const std::string* text = value.IfText()) return text->size();
  if (value.IsObject() || val::IsArray(value)) return val::ArrayObjectLength(value);
  return std::nullopt;
}

// A value that has no measure lies within any bounds, except null.
bool LiesWithin(const Value& value, int64_t min, std::optional<int64_t> max) {
  const auto within = [&]<typename Number>(Number measure) {
    return !(measure < static_cast<Number>(min)) && !(max && measure > static_cast<Number>(*max));
  };
  if (const int64_t* number = value.IfInt()) return within(*number);
  if (value.IsFloat()) return within(val::Float(value));
  if (const auto length = LengthOf(value)) return within(static_cast<int64_t>(*length));
  return !value.IsNull();
}

bool Matches(const Value& value, const Value& valid, bool ignore_case) {
  if (const int64_t* number = valid.IfInt()) return val::Int64(value) == *number;
  if (valid.IsFloat()) return val::Float(value) == val::Float(valid);
  if (const bool* flag = valid.IfBool()) return val::Bool(value) == *flag;
  if (const std::string* text = valid.IfText()) {
    const std::string given = val::String(value);
    return ignore_case ? utf8::ToLower(given) == utf8::ToLower(*text) : given == *text;
  }
  return std::ranges::any_of(
      valid.Elements(), [&](const Value& element) { return Matches(value, element, ignore_case); });
}

Validator Among(Value valid, bool ignore_case) {
  return [valid = std::move(valid), ignore_case](const Value& value) -> Status {
    if (value.IsNull()) return Error("the value is nil");
    if (!Matches(value, valid, ignore_case)) return Error("the value must be valid value");
    return {};
  };
}

template <typename T>
std::optional<T> Converted(const Value& entry, T (*convert)(const Value&)) {
  if (entry.IsNull()) return std::nullopt;
  return convert(entry);
}

template <typename T>
Result<T> Required(std::string_view name, std::optional<T> found, const Validator& validator) {
  if (!found) return Errorf("no property {}", Quote(name));
  const Value value = *found;
  TRY(ValidateRequired(value), "property {}", Quote(name));
  if (validator) TRY(validator(value), "property {}", Quote(name));
  return std::move(*found);
}

template <typename T>
T OrDefault(std::optional<T> found, T fallback, const Validator& validator) {
  if (!found || (validator && !validator(*found))) return fallback;
  return std::move(*found);
}

}  // namespace

Status ValidateRequired(const Value& value) {
  if (value.IsNull() || LengthOf(value) == 0U) return Error("the value must be not empty");
  return {};
}

Validator Minimum(int64_t min) {
  return [min](const Value& value) -> Status {
    if (LiesWithin(value, min, std::nullopt)) return {};
    return Errorf("the value must be greater equal than {}", min);
  };
}

Validator Range(int64_t min, int64_t max) {
  return [min, max](const Value& value) -> Status {
    if (LiesWithin(value, min, max)) return {};
    return Errorf("the value must be between {} and {}", min, max);
  };
}

Validator In(List valid) { return Among(std::move(valid), /*ignore_case=*/false); }

Validator InIgnoreCase(List valid) { return Among(std::move(valid), /*ignore_case=*/true); }

const Value& Properties::NoEntries() {
  static const Value kNoEntries = Object();
  return kNoEntries;
}

Properties Properties::Of(Value value) {
  Properties properties;
  if (value.IsObject()) properties.entries_ = std::move(value);
  return properties;
}

void Properties::Delete(std::string_view name) {
  if (entries_.Find(name) != nullptr) entries_.MutableObject().erase(std::string(name));
}

Status Properties::Merge(const Properties& other) {
  return val::MergeJson(entries_, other.entries_);
}

std::optional<bool> Properties::GetBool(std::string_view name) const {
  return Converted(Get(name), val::Bool);
}

std::optional<int64_t> Properties::GetInt(std::string_view name) const {
  return Converted(Get(name), val::Int64);
}

std::optional<double> Properties::GetFloat(std::string_view name) const {
  return Converted(Get(name), val::Float);
}

std::optional<std::string> Properties::GetString(std::string_view name) const {
  return Converted(Get(name), val::String);
}

std::optional<std::string> Properties::GetBinary(std::string_view name) const {
  return Converted(Get(name), val::Binary);
}

std::optional<Time> Properties::GetDate(std::string_view name) const {
  return Converted(Get(name), val::Date);
}

Result<bool> Properties::GetBoolRequired(std::string_view name, const Validator& validator) const {
  return Required(name, GetBool(name), validator);
}

Result<int64_t> Properties::GetIntRequired(std::string_view name,
                                           const Validator& validator) const {
  return Required(name, GetInt(name), validator);
}

Result<double> Properties::GetFloatRequired(std::string_view name,
                                            const Validator& validator) const {
  return Required(name, GetFloat(name), validator);
}

Result<std::string> Properties::GetStringRequired(std::string_view name,
                                                  const Validator& validator) const {
  return Required(name, GetString(name), validator);
}

bool Properties::GetBoolDefault(std::string_view name, bool fallback,
                                const Validator& validator) const {
  return OrDefault(GetBool(name), fallback, validator);
}

int64_t Properties::GetIntDefault(std::string_view name, int64_t fallback,
                                  const Validator& validator) const {
  return OrDefault(GetInt(name), fallback, validator);
}

double Properties::GetFloatDefault(std::string_view name, double fallback,
                                   const Validator& validator) const {
  return OrDefault(GetFloat(name), fallback, validator);
}

std::string Properties::GetStringDefault(std::string_view name, std::string_view fallback,
                                         const Validator& validator) const {
  return OrDefault(GetString(name), std::string(fallback), validator);
}

Duration Properties::GetDurationDefault(std::string_view name, int64_t fallback, Duration unit,
                                        const Validator& validator) const {
  const int64_t limit = Duration::max() / unit;
  return std::clamp(GetIntDefault(name, fallback, validator), -limit, limit) * unit;
}

Result<std::string> Properties::GetPassword(std::string_view name, std::string_view key) const {
  const std::string encrypted = GetStringDefault(name);
  if (encrypted.empty()) return encrypted;
  return crypto::DecryptPassword(encrypted, key);
}

Status Properties::SetPassword(std::string_view name, std::string_view plain,
                               std::string_view key) {
  std::string encrypted;
  if (!plain.empty()) encrypted = TRY(crypto::EncryptPassword(plain, key));
  Set(name, std::move(encrypted));
  return {};
}

}  // namespace velmor::action
