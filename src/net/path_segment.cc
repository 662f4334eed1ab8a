#include "net/path_segment.h"

#include "base/text.h"
#include "net/url.h"

namespace velmor::net {

Result<std::string> EscapeIdentifier(std::string_view identifier) {
  if (identifier.empty() || identifier == "." || identifier == "..") {
    return Errorf("invalid identifier {}", Quote(identifier));
  }
  return EscapeSegment(identifier);
}

bool HasDotSegment(std::string_view path) {
  while (true) {
    const Halves halves = Cut(path, "/");
    if (halves.before == "." || halves.before == "..") return true;
    if (!halves.found) return false;
    path = halves.after;
  }
}

bool StartsWithSegments(std::string_view path, std::string_view prefix) {
  if (!path.starts_with(prefix)) return false;
  const std::string_view rest = path.substr(prefix.size());
  return rest.empty() || rest.front() == '/' || prefix.ends_with('/');
}

}  // namespace velmor::net
