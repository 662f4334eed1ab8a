#include "services/admin/federation/peer_client.h"

#include <algorithm>

#include "base/duration_text.h"
#include "base/environment.h"

namespace velmor::admin {

Duration TimeLimitFromEnvironment(std::string_view name, Duration fallback) {
  const std::optional<std::string> text = FindEnvironment(name);
  if (!text) return fallback;
  const Result<Duration> parsed = ParseDuration(*text);
  if (!parsed) return fallback;
  return std::max(*parsed, Duration(0));
}

}  // namespace velmor::admin
