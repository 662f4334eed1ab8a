// The Bedrock runtime: a model's answer to one request, in the model's own body (InvokeModel) or
// in the runtime's common form (Converse).

#pragma once

#include <string>
#include <string_view>

#include "automation/aws/session.h"

namespace velmor::aws {

// The answer's body. `body` and the answer are JSON in the form of the model's provider. Fails
// with the service's error, as "ValidationException: <message>, status code: 400".
Result<std::string> InvokeModel(const Context& context, const Session& session,
                                std::string_view model_id, std::string body);

// The same for the runtime's common request body.
Result<std::string> Converse(const Context& context, const Session& session,
                             std::string_view model_id, std::string body);

}  // namespace velmor::aws
