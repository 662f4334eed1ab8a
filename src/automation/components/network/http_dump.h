// The dumps of an HTTPRequest: every request and reply in its wire form, in the log or in files.

#pragma once

#include <string_view>

#include "automation/engine/contract/helper.h"
#include "automation/web/request.h"

namespace velmor::action {

// `mode` is the property "Dump"; one that is not known dumps nothing. `helper` must outlive the
// request.
Status SetDumps(web::Request& request, const Helper& helper, std::string_view mode);

}  // namespace velmor::action
