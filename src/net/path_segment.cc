#include "net/path_segment.h"

#include "base/text.h"
#include "net/url.h"

namespace velmor::net {

Result<std::string> EscapeIdentifier(std::string_view identifier) {
  if (identifier == "." || identifier == "..") {
    return Errorf("invalid identifier {}", Quote(identifier));
  }
  return EscapeSegment(identifier);
}

}  // namespace velmor::net
