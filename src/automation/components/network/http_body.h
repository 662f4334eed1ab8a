// A payload as the body of an HTTPRequest.

#pragma once

#include <string_view>

#include "automation/engine/contract/helper.h"
#include "automation/web/request.h"

namespace velmor::action {

// Sets the body and its "Content-Type". `mode` is the property of that name: "(none)", "(default)",
// "(multipart/form-data)", "(application/x-www-form-urlencoded)" or a media type.
Status SetRequestBody(web::Request& request, const Helper& helper, const std::string& mode,
                      const Value& payload);

}  // namespace velmor::action
