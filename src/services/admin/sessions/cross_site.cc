/*
 * Makes a middleware that refuses requests which could change something and which come from
 * another host's page. CanChange judges the method and path, and the headers tell the provenance;
 * a request that fails both tests is logged and answered as forbidden, without reaching `next`.
 */
#include "services/admin/sessions/cross_site.h"

#include <algorithm>
#include <array>

#include "base/text.h"
#include "net/http/provenance.h"
#include "services/admin/replies/envelope.h"

namespace velmor::admin {
namespace {

// Routes that act on a GET. The method stays, since the web interface and scripts send them so.
constexpr std::array<std::string_view, 6> kActingReads = {
    "/api/backupLoomixRepo",      "/api/resetBackupFile",      "/api/restartLoomix",
    "/api/revokeCoordinatorCert", "/api/updateZigbeeFirmware", "/api/logout",
};

// A method not named here counts as a change. A GET counts only when its path equals an entry of
// kActingReads, so a new GET route that acts must be added there.
bool CanChange(const http::Request& request) {
  if (request.method == "GET")
    return std::ranges::find(kActingReads, request.Path()) != kActingReads.end();
  return request.method != "HEAD" && request.method != "OPTIONS";
}

}  // namespace

http::Middleware RefuseCrossSiteChanges() {
  return [](http::Request& request, const http::Handler& next) -> Result<http::Response> {
    if (!CanChange(request) ||
        http::ProvenanceOf(request.headers, request.secure) != http::Provenance::kOtherHost) {
      return next(request);
    }
    return Envelope::Forbidden()
        .Log(fmt::format("cross-site request refused, {} {} from {}", request.method,
                         request.Path(), Quote(http::StatedProvenance(request.headers))))
        .PutDirect();
  };
}

}  // namespace velmor::admin
