// The OpenAPI document of the public API "/public/v1", carried inside the program and handed to
// third parties with this installation's host as the default server.

#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace velmor::admin {

// The carried document. With an empty `host` its bytes come back unchanged; else the first
// server's "host" variable defaults to `host` (a port included) and the document is written anew,
// with the keys of every mapping sorted. Fails with "empty velmor api spec" when nothing is
// carried, and with "invalid component spec" when the text is no YAML with a first server.
Result<std::string> VelmorApiSpecYaml(std::string_view host);

// The same over the given document text, for callers that carry their own.
Result<std::string> ApiSpecWithHost(std::string_view document, std::string_view host);

}  // namespace velmor::admin
