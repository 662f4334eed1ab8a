/*
 * Describes the network family as data: each kind pairs its name with its executor and a list of
 * property names. The specification is the first embedded file, so NetworkFiles must hold at least
 * one.
 */
#include "automation/components/network/network.h"

#include "automation/components/network/kinds.h"
#include "base/embedded.h"

namespace velmor {
EmbeddedFiles NetworkFiles();
}

namespace velmor::action {

Family NetworkFamily() {
  return {
      .kinds =
          {
              {"HTTPRequest",
               HttpRequest,
               {"Password", "Token", "ProxyPassword", "OAuth2ClientSecret", "OAuth2AccessToken",
                "OAuth2RefreshToken"}},
              {"MailSend",
               MailSend,
               {"Password", "OAuth2ClientSecret", "OAuth2AccessToken", "OAuth2RefreshToken"}},
          },
      .specification = NetworkFiles().front().content,
  };
}

}  // namespace velmor::action
