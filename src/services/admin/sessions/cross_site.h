// The session cookie goes with every request that a browser sends here, also with a form that a
// page of another site posts, or a link of such a page that the browser follows: such a request is
// refused before it can act as the signed-in user.

#pragma once

#include "net/http/response.h"

namespace velmor::admin {

// Answers 403 "operation not allowed", as a bare message, to a request that can change something
// and that a browser says comes from a page of another site ("Sec-Fetch-Site", else "Origin", else
// "Referer"). A request can change something when its method is other than GET, HEAD and OPTIONS,
// or when it is a GET of a route that acts although clients send it as GET (a restart, a backup,
// the sign-out). What names none of those headers, as hubs, the control manager and scripts send,
// passes, whatever its body's type; so do a typed address and a bookmark.
http::Middleware RefuseCrossSiteChanges();

}  // namespace velmor::admin
