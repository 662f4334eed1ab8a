// Named values of any kind, read through typed getters: a component's settings, the variable sets
// of a run and the variables of a payload.
//
//   const std::string url = TRY(properties.GetStringRequired("URL"));
//   const int64_t retries = properties.GetIntDefault("Retry", 3, Range(0, 10));
//
// An entry that holds null counts as absent. Conversion never fails: "abc" is present, and reads as
// the number 0 (see value/convert.h).

#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "value/value.h"

namespace velmor::action {

// Checks a property after its conversion to the getter's type.
using Validator = std::function<Status(const Value& value)>;

// Refuses null, and a text, bytes, list or object without content.
Status ValidateRequired(const Value& value);

// These bound a number, or the length of a text, bytes, list or object. Both ends are included.
Validator Minimum(int64_t min);
Validator Range(int64_t min, int64_t max);

// Accepts what equals one of `valid` when converted to that element's kind.
Validator In(List valid);
Validator InIgnoreCase(List valid);

// Copies are cheap and independent. Not synchronised.
class Properties {
 public:
  Properties() = default;
  // NOLINTNEXTLINE(google-explicit-constructor)
  Properties(Object entries) : entries_(std::move(entries)) {}

  // The members of `value`; none when it is no object.
  static Properties Of(Value value);

  // The entries as an object, those that hold null included.
  const Value& GetMap() const { return entries_; }
  size_t Length() const { return entries_.Members().size(); }

  // Null when absent.
  const Value& Get(std::string_view name) const { return entries_[name]; }
  bool IsExist(std::string_view name) const { return !Get(name).IsNull(); }

  void Set(std::string_view name, Value value) { entries_.Set(name, std::move(value)); }
  void Delete(std::string_view name);

  // Merges `other` over these entries, as val::MergeJson() does.
  Status Merge(const Properties& other);

  std::optional<bool> GetBool(std::string_view name) const;
  std::optional<int64_t> GetInt(std::string_view name) const;
  std::optional<double> GetFloat(std::string_view name) const;
  std::optional<std::string> GetString(std::string_view name) const;
  std::optional<std::string> GetBinary(std::string_view name) const;
  std::optional<Time> GetDate(std::string_view name) const;

  // Null unless the entry is of that very kind.
  const Object* GetJsonObject(std::string_view name) const { return Get(name).IfObject(); }
  const List* GetJsonArray(std::string_view name) const { return Get(name).IfList(); }

  // These fail when the entry is absent, an empty text, or refused by the validator.
  Result<bool> GetBoolRequired(std::string_view name, const Validator& validator = {}) const;
  Result<int64_t> GetIntRequired(std::string_view name, const Validator& validator = {}) const;
  Result<double> GetFloatRequired(std::string_view name, const Validator& validator = {}) const;
  Result<std::string> GetStringRequired(std::string_view name,
                                        const Validator& validator = {}) const;

  // These give `fallback` when the entry is absent or refused. An empty text is not absent.
  bool GetBoolDefault(std::string_view name, bool fallback, const Validator& validator = {}) const;
  int64_t GetIntDefault(std::string_view name, int64_t fallback,
                        const Validator& validator = {}) const;
  double GetFloatDefault(std::string_view name, double fallback,
                         const Validator& validator = {}) const;
  std::string GetStringDefault(std::string_view name, std::string_view fallback = {},
                               const Validator& validator = {}) const;

  // As GetIntDefault(), for a count of `unit`; held within the range of Duration.
  Duration GetDurationDefault(std::string_view name, int64_t fallback, Duration unit = 1ms,
                              const Validator& validator = {}) const;

  // An entry kept as encrypted text under `key`. An empty password is stored as an empty text.
  Result<std::string> GetPassword(std::string_view name, std::string_view key) const;
  Status SetPassword(std::string_view name, std::string_view plain, std::string_view key);

 private:
  static const Value& NoEntries();

  Value entries_ = NoEntries();
};

}  // namespace velmor::action
