#include "devices/mqtt/webhooks/incoming_data.h"

#include <map>

#include "base/io.h"
#include "base/numbers.h"
#include "base/text.h"
#include "net/query.h"
#include "value/json.h"

namespace velmor::mqtt_manager {
namespace {

using Parameters = std::map<std::string, std::string>;

Status CheckSize(std::string_view text, size_t max_size) {
  if (text.size() <= max_size) return {};
  return Errorf(kErrTooLarge, "data longer than {} bytes", max_size);
}

}  // namespace

Result<IncomingData> IncomingData::FromJson(std::string body) {
  const std::string_view value = TRY(json::FirstValue(body));
  if (value.size() == body.size()) return IncomingData(Form::kJson, std::move(body));
  return IncomingData(Form::kJson, std::string(value));
}

IncomingData IncomingData::FromText(std::string text) { return {Form::kText, std::move(text)}; }

Result<IncomingData> IncomingData::FromQuery(std::string_view raw_query) {
  Parameters first_values;
  for (const auto& [key, values] : TRY(net::Query::Parse(raw_query))) {
    first_values[key] = values.front();
  }
  return IncomingData(Form::kQuery, TRY(json::Encode(first_values)));
}

Result<std::string> IncomingData::ToJson(size_t max_size) const {
  const json::EncodeOptions options{.escape_html = true, .max_size = max_size};
  if (form_ == Form::kText && !json::IsValid(content_)) return json::Encode(content_, options);
  return json::Reformat(content_, options);
}

Result<Value> IncomingData::As(readings::DataType type, size_t max_size) const {
  switch (type) {
    case readings::DataType::kInt:
      return Value(TRY(CastTextToInt64(Unquoted())));
    case readings::DataType::kDouble:
      return Value(TRY(CastTextToFloat64(Unquoted())));
    case readings::DataType::kJson:
      return Value(TRY(ToJson(max_size)));
    default:
      return Value(TRY(ToText(max_size)));
  }
}

std::string_view IncomingData::Unquoted() const {
  return form_ == Form::kJson ? Trim(content_, "\"") : content_;
}

Result<std::string> IncomingData::ToText(size_t max_size) const {
  if (form_ != Form::kQuery) {
    TRY(CheckSize(Unquoted(), max_size));
    return std::string(Unquoted());
  }

  net::Query query;
  for (const auto& [key, value] : TRY(json::Decode<Parameters>(content_))) query.Add(key, value);
  std::string text = query.Encode();
  TRY(CheckSize(text, max_size));
  return text;
}

}  // namespace velmor::mqtt_manager
