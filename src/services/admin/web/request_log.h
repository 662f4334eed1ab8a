// What every request of the service passes first: the redirect of plain requests to HTTPS, the
// request log, the answer to a handler that throws, and in debug mode the dump of request bodies.

#pragma once

#include "net/http/response.h"
#include "services/admin/web/https_registry.h"

namespace velmor::admin {

// Polling routes, left out of the log and the dump.
bool IsQuietPath(std::string_view path);

// Where the files of the ACME challenges are served, to plain requests as well.
inline constexpr std::string_view kAcmeChallengePrefix = "/.well-known/acme-challenge/";

// A request that did not come over TLS gets 301 to the same target under "https", at the host that
// it named, unless it asks for an ACME challenge. With HTTPS off, plain requests are served
// instead: there is nowhere to send them.
http::Middleware RedirectToHttps(bool https_on);

// Writes the request line after the reply, then lets a certificate swap that the request asked for
// take place.
http::Middleware LogRequests(HttpsRegistry& registry);

// Answers 500 to a handler that throws, and writes what it threw to the error log.
http::Middleware RecoverFromFaults();

// Logs the JSON and text bodies of requests with their secrets masked, and hands the same body on.
http::Middleware DumpRequestBodies();

}  // namespace velmor::admin
