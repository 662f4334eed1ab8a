// The session cookie goes with every request that a browser sends here, also with a form that a
// page of another site posts: such a request is refused before it can act as the signed-in user.

#pragma once

#include "net/http/response.h"

namespace velmor::admin {

// Answers 403 "operation not allowed", as a bare message, to a request of a method other than GET,
// HEAD and OPTIONS whose "Origin", or failing that "Referer", names a page of another host. What
// names neither, as hubs, the control manager and scripts send, passes, whatever its body's type.
http::Middleware RefuseCrossSiteChanges();

}  // namespace velmor::admin
