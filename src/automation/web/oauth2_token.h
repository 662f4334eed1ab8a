// An OAuth2 token, and the file in which a component keeps one between runs.

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/time.h"
#include "value/record.h"

namespace velmor::web {

struct OAuth2Token {
  // Whether there is an access token that will last for more than ten seconds.
  bool IsValid() const;

  std::string access_token;
  std::string token_type;
  std::string refresh_token;
  Time expiry;  // The zero time for a token that never expires.

  static constexpr auto kFields =
      Fields(Field("access_token", &OAuth2Token::access_token),
             Field("token_type", &OAuth2Token::token_type).OmitEmpty(),
             Field("refresh_token", &OAuth2Token::refresh_token).OmitEmpty(),
             Field("expiry", &OAuth2Token::expiry));
};

// The file holds the record with both tokens encrypted under the platform key. Loading gives
// nothing when there is no such file; saving makes the folder.
Result<std::optional<OAuth2Token>> LoadToken(std::string_view file);
Status SaveToken(std::string_view file, OAuth2Token token);

}  // namespace velmor::web
