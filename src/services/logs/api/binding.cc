#include "services/logs/api/binding.h"

#include <array>
#include <limits>

#include "base/numbers.h"
#include "base/text.h"
#include "net/url.h"
#include "services/logs/dates/date_texts.h"

namespace velmor::logs {
namespace {

std::optional<std::string> FindValue(const http::Request& request, std::string_view key) {
  if (const std::string& variable = request.Variable(key); !variable.empty()) return variable;

  // net::Query would drop a pair that holds ";" or a stray "%", and so make a filter vanish.
  std::vector<std::string> values;
  for (const std::string& pair : Split(request.RawQuery(), "&")) {
    const Halves halves = Cut(pair, "=");
    if (EqualsIgnoreCase(net::UnescapeQueryLeniently(halves.before), key)) {
      values.push_back(net::UnescapeQueryLeniently(halves.after));
    }
  }
  if (values.empty()) return std::nullopt;
  return Join(values, ",");
}

void Convert(std::string_view text, std::optional<uint32_t>& target) {
  target = ToOptional(ParseSigned(TrimSpace(text), 0, std::numeric_limits<uint32_t>::max()));
}

void Convert(std::string_view text, std::optional<Time>& target) {
  target = ParseGeneralDateTime(text);
}

void Convert(std::string_view text, std::optional<Day>& target) {
  target = ParseCalendarDate(text);
}

void Convert(std::string_view text, std::optional<TimeOfDay>& target) {
  if (const std::optional<Duration> time = ParseTimeOfDay(text)) target = TimeOfDay{*time};
}

void Convert(std::string_view text, std::optional<Duration>& target) {
  target = ParseTimeSpan(text);
}

// Stores the value of one parameter in a target of any of the types.
struct Assignment {
  Status operator()(std::string* target) const {
    *target = value.value_or("");
    if (!target->empty()) return {};
    return Errorf(kErrMissingParameter,
                  "Required parameter \"string {}\" was not provided from query string.", name);
  }

  Status operator()(std::optional<std::string>* target) const {
    *target = value;
    return {};
  }

  template <typename T>
  Status operator()(std::optional<T>* target) const {
    if (!value || value->empty()) return {};
    Convert(*value, *target);
    return *target ? Status() : kErrUnreadableParameter;
  }

  std::string_view name;
  std::optional<std::string> value;
};

}  // namespace

Status BindParameters(const http::Request& request, const Bindings& bindings) {
  Status outcome;
  for (const Binding& binding : bindings) {
    Status assigned =
        std::visit(Assignment{binding.name, FindValue(request, binding.key)}, binding.target);
    if (assigned.Is(kErrMissingParameter)) return assigned;
    if (!assigned) outcome = assigned;
  }
  return outcome;
}

std::vector<ParameterDescription> DescribeParameters(const Bindings& bindings) {
  // In the order of the targets' types.
  constexpr std::array<ParameterDescription, std::variant_size_v<decltype(Binding::target)>>
      kTypes = {{{.required = true},
                 {},
                 {.type = "integer", .format = "uint32"},
                 {.format = "date-time"},
                 {.format = "date"},
                 {.format = "time"},
                 {.format = "time-span"}}};

  std::vector<ParameterDescription> descriptions;
  for (const Binding& binding : bindings) {
    descriptions.emplace_back(kTypes[binding.target.index()]).key = binding.key;
  }
  return descriptions;
}

}  // namespace velmor::logs
