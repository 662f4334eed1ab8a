#include "services/admin/sessions/cross_site.h"

#include "base/text.h"
#include "net/http/provenance.h"
#include "services/admin/replies/envelope.h"

namespace velmor::admin {

http::Middleware RefuseCrossSiteChanges() {
  return [](http::Request& request, const http::Handler& next) -> Result<http::Response> {
    const bool reads =
        request.method == "GET" || request.method == "HEAD" || request.method == "OPTIONS";
    if (reads ||
        http::ProvenanceOf(request.headers, request.secure) != http::Provenance::kOtherHost) {
      return next(request);
    }
    const std::string_view page = request.headers.Has("Origin") ? request.headers.Get("Origin")
                                                                : request.headers.Get("Referer");
    return Envelope::Forbidden()
        .Log(fmt::format("cross-site request refused, {} {} from {}", request.method,
                         request.Path(), Quote(page)))
        .PutDirect();
  };
}

}  // namespace velmor::admin
