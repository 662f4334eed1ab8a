#include "services/admin/login/magic_request.h"

#include "services/admin/logging/service_log.h"
#include "services/admin/replies/envelope.h"

namespace velmor::admin {

std::optional<http::Response> MagicRequest::Validate() const {
  if (magic == kConfirmationPhrase) return std::nullopt;
  ServiceLog()->Print("invalid magic word");
  return Envelope::Forbidden().PutDirect();
}

}  // namespace velmor::admin
