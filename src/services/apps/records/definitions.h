// What a service file and a token file mean. A file is a JSON object; keys that are not named here
// are kept on disk and ignored.
//
//   service: "Enable", "Action", "Path", "Methods", "Headers", "Queries", "RequiredToken", "tp"
//   token:   "Enable", "Token"

#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "value/value.h"

namespace velmor::apps {

// Pairs of a name and a regular expression.
using PatternPairs = std::vector<std::pair<std::string, std::string>>;

struct ServiceDefinition {
  bool enable = true;
  std::string action;
  std::string path;  // Begins with "/".
  std::vector<std::string> methods;
  PatternPairs headers;
  PatternPairs queries;
  bool required_token = false;
  Value trigger_properties;  // An object, or null.
};

struct TokenDefinition {
  bool enable = true;
  std::string token;  // As written, blanks included.
};

// Fails with "no Action", "no Path", "invalid Path: %s" (a path that begins with "/api", which the
// fixed routes hold), "invalid headers" or "invalid Queries", in that order.
Result<ServiceDefinition> ParseService(const Value& record);

// Fails with "no Token".
Result<TokenDefinition> ParseToken(const Value& record);

}  // namespace velmor::apps
