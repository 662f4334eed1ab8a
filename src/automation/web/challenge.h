// Reading a server's "WWW-Authenticate" challenge, and answering it with Basic or Digest
// authorization.

#pragma once

#include <map>
#include <string>
#include <string_view>

#include "automation/web/request.h"
#include "base/result.h"
#include "base/uuid.h"

namespace velmor::web {

struct Challenge {
  std::string scheme;
  std::map<std::string, std::string, std::less<>> parameters;
};

// Reads the first scheme of the header. Letter case counts, a value ends at the next comma even in
// quotes, and nothing is unescaped.
Result<Challenge> ParseChallenge(std::string_view header);

// The value of the "Authorization" header for a request of `method` to `target`. Of Digest only the
// quality "auth" is spoken, with the algorithms MD5, SHA1 and SHA256 in that spelling.
Result<std::string> AnswerChallenge(const Challenge& challenge, const Login& login,
                                    std::string_view method, std::string_view target,
                                    std::string_view client_nonce = NewId());

}  // namespace velmor::web
