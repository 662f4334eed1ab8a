// The confirmation that the hub's power-off, reboot and factory-reset routes demand in their body
// before they act: {"magic": the phrase}, compared exactly.

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "net/http/response.h"
#include "value/record.h"

namespace velmor::admin {

// Not a secret: the clients that call those routes send the same phrase.
inline constexpr std::string_view kConfirmationPhrase = "confirm now";

struct MagicRequest {
  std::string magic;
  static constexpr auto kFields = Fields(Field("magic", &MagicRequest::magic));

  // None when the phrase is right; else the refusal, HTTP 403 "operation not allowed", logged.
  std::optional<http::Response> Validate() const;
};

}  // namespace velmor::admin
