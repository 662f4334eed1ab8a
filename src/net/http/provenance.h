// Where a browser says that a request comes from: "Sec-Fetch-Site", the page's origin in "Origin",
// or, where it sends none, the page itself in "Referer". A page of another site can make a browser
// send a form, or follow a link or a redirect, to a server with the server's cookies; these
// headers, which the page cannot set, tell such requests from those of the server's own pages.
// Programs other than browsers usually send none of them.

#pragma once

#include <string>

#include "net/http/headers.h"
#include "net/http/request.h"

namespace velmor::http {

enum class Provenance {
  kUnstated,   // Neither header.
  kSameHost,   // The host and port that the request was sent to, as "Host" names them.
  kOtherHost,  // Another host or port, "null", or a value that is no URL of HTTP or HTTPS.
};

// A "Sec-Fetch-Site" of "cross-site" or "same-site" is another host whatever the rest says (a
// browser sends it also on the navigations that carry no "Origin"); otherwise "Origin" decides
// when it is present, else "Referer". Ports are compared with the default of each side's scheme
// filled in: that of the URL, and HTTPS or HTTP for the request as `secure` says. Host names are
// compared without regard to letter case.
Provenance ProvenanceOf(const Headers& request_headers, bool secure);

// What the request says of where it comes from, for a log line: the page ("Origin", else
// "Referer"), else "Sec-Fetch-Site"; empty when it says nothing. It points into the headers.
std::string_view StatedProvenance(const Headers& request_headers);

// The address of the client that a request comes from, also through the relays of this host:
// while the sender is on the loopback or a unix socket (a program of this host that relays, such
// as the administration service), the address that it added last to "X-Forwarded-For" is taken in
// its place. What a client wrote there itself comes before the relay's addition and is never
// reached, unless that client is on the loopback too. Empty on a unix socket without relay.
std::string RelayedClient(const std::optional<net::Endpoint>& sender, const Headers& headers);
inline std::string RelayedClient(const Request& request) {
  return RelayedClient(request.client, request.headers);
}

}  // namespace velmor::http
