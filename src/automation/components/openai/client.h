// What the OpenAI kinds share: their account properties, the requests to the API, and the wording
// of a failed call.

#pragma once

#include <string>
#include <string_view>

#include "automation/engine/contract/properties.h"
#include "base/context.h"
#include "net/http/client/form_body.h"
#include "value/value.h"

namespace velmor::action {

// The account properties that every OpenAI kind reads first.
struct OpenAIAccount {
  std::string api_key;
  std::string organization_id;  // Empty for none: the header is then left out.
  std::string user_id;          // "User"; empty for none.
};

// Fails with "API Key not found: <cause>".
Result<OpenAIAccount> ReadOpenAIAccount(const Properties& properties);

// What an answer that is the API's error object carries besides its text.
struct OpenAIApiErrorDetail : ErrorDetail {
  explicit OpenAIApiErrorDetail(int status_code) : status(status_code) {}
  int status;
};

// One run's client of the API. It takes its proxy from the environment alone and has no overall
// time limit: the run's context ends a call.
class OpenAIClient {
 public:
  explicit OpenAIClient(OpenAIAccount account);

  // The answer's body. A status outside 200 to 399 fails with an error that bears
  // OpenAIApiErrorDetail when the body is the API's error object; a failed transport is returned
  // as it is.
  Result<std::string> PostJson(const Context& context, std::string_view path,
                               std::string body) const;
  Result<std::string> PostForm(const Context& context, std::string_view path,
                               http::FormBody& form) const;

 private:
  Result<std::string> Post(const Context& context, std::string_view path, http::RequestBody body,
                           std::string content_type) const;

  OpenAIAccount account_;
};

// The component's error for a failed call, worded for `kind` and chosen by the status of an API
// error. Every other error, a refusal before sending included, reads "failed to send OpenAI Chat
// Completion request: <cause>" in all three kinds.
Error HandleOpenAIError(std::string_view kind, const Error& error);

// The elements of a list; nothing for any other value.
List ConvertToArray(const Value& value);

}  // namespace velmor::action
