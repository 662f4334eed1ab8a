// What a sender has delivered to a webhook, and its conversion to the type of a binding's readings.
// JSON is handled as the text that was sent, so that long integers, the spelling of numbers and the
// order of members survive.

#pragma once

#include <string>

#include "platform/readings/data.h"

namespace velmor::mqtt_manager {

class IncomingData {
 public:
  // The first JSON value of `body`; the rest is ignored. A body that is that value alone is kept
  // as it is, not copied.
  static Result<IncomingData> FromJson(std::string body);

  static IncomingData FromText(std::string text);

  // The first value of each key. As JSON it is an object of texts, and as text a query again,
  // sorted by key. Fails on a ";" or a bad escape.
  static Result<IncomingData> FromQuery(std::string_view raw_query);

  // Compact JSON. A text that is no JSON becomes a JSON string. Fails with kErrTooLarge where that
  // is longer than `max_size`, before it has grown far past it.
  Result<std::string> ToJson(size_t max_size) const;

  // The value for a reading of `type`, which may be no longer than `max_size`, else it fails with
  // kErrTooLarge. JSON becomes a text, and thence a number, by losing the double quotes at its
  // ends; nothing is unescaped.
  Result<Value> As(readings::DataType type, size_t max_size) const;

 private:
  enum class Form { kJson, kText, kQuery };

  IncomingData(Form form, std::string content) : form_(form), content_(std::move(content)) {}

  std::string_view Unquoted() const;
  Result<std::string> ToText(size_t max_size) const;

  Form form_;
  std::string content_;  // A query is held as its JSON.
};

}  // namespace velmor::mqtt_manager
