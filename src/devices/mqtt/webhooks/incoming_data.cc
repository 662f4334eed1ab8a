#include "devices/mqtt/webhooks/incoming_data.h"

#include <map>

#include "base/numbers.h"
#include "base/text.h"
#include "net/query.h"
#include "value/json.h"

namespace velmor::mqtt_manager {
namespace {

using Parameters = std::map<std::string, std::string>;

}  // namespace

Result<IncomingData> IncomingData::FromJson(std::string_view body) {
  return IncomingData(Form::kJson, std::string(TRY(json::FirstValue(body))));
}

IncomingData IncomingData::FromText(std::string text) { return {Form::kText, std::move(text)}; }

Result<IncomingData> IncomingData::FromQuery(std::string_view raw_query) {
  Parameters first_values;
  for (const auto& [key, values] : TRY(net::Query::Parse(raw_query))) {
    first_values[key] = values.front();
  }
  return IncomingData(Form::kQuery, TRY(json::Encode(first_values)));
}

Result<std::string> IncomingData::ToJson() const {
  if (form_ == Form::kText && !json::IsValid(content_)) return json::EncodeText(content_);
  return json::Reformat(content_, {.escape_html = true});
}

Result<Value> IncomingData::As(readings::DataType type) const {
  switch (type) {
    case readings::DataType::kInt:
      return Value(TRY(CastTextToInt64(Unquoted())));
    case readings::DataType::kDouble:
      return Value(TRY(CastTextToFloat64(Unquoted())));
    case readings::DataType::kJson:
      return Value(TRY(ToJson()));
    default:
      return Value(TRY(ToText()));
  }
}

std::string_view IncomingData::Unquoted() const {
  return form_ == Form::kJson ? Trim(content_, "\"") : content_;
}

Result<std::string> IncomingData::ToText() const {
  if (form_ != Form::kQuery) return std::string(Unquoted());

  net::Query query;
  for (const auto& [key, value] : TRY(json::Decode<Parameters>(content_))) query.Add(key, value);
  return query.Encode();
}

}  // namespace velmor::mqtt_manager
