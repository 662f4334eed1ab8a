/*
 * Checks the caller's sign-in here first, then forwards the request and wraps the reply in a
 * streaming response, whose body is copied from the main coordinator's reader as it is written
 * out.
 */
#include "services/admin/federation/main_coordinator_proxy.h"

#include <memory>

#include "services/admin/replies/envelope.h"
#include "services/admin/replies/gates.h"

namespace velmor::admin {

std::optional<http::Response> ProxyMainCoordinator(http::Request& request,
                                                   MainCoordinatorClient& client,
                                                   const Access& access, std::string_view host,
                                                   ForwardScope scope) {
  if (host.empty()) return std::nullopt;
  AccessGate caller = RequireAuthenticated(access, request);
  if (!caller) return std::move(caller.refusal);
  Result<ForwardedReply> forwarded =
      client.DoMainCoordinatorProxy(request, host, caller.user->user_id, true, scope);
  if (!forwarded) return Envelope::Failure(500, kMessageInternal).Log(forwarded.error()).Put();

  // A captured unique_ptr would make the lambda move-only; the shared pointer keeps it copyable,
  // with one reader behind all copies.
  auto body = std::make_shared<std::unique_ptr<Reader>>(std::move(forwarded->body));
  http::Response response = http::StreamResponse(
      forwarded->content_type,
      [body](http::BodyWriter& writer) -> Status {
        TRY(Copy(writer, **body));
        // Reached only after a complete copy; when TRY returns early, the reader goes with the
        // last copy of the lambda.
        body->reset();
        return {};
      },
      forwarded->status);
  if (forwarded->content_type.empty()) response.headers.Remove("Content-Type");
  response.length = forwarded->content_length;
  return response;
}

}  // namespace velmor::admin
