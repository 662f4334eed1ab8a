// Requests and replies written out as they are on the wire, for people to read.

#pragma once

#include "automation/web/request.h"

namespace velmor::web {

// Each hands the message to `dump`. A body that had to be read for it is replaced by a copy in
// memory, so that it can still be sent or read.
Status DumpRequest(const Dump& dump, const net::Url& url, http::ClientRequest& request);
Status DumpReply(const Dump& dump, http::StreamedReply& reply);

}  // namespace velmor::web
