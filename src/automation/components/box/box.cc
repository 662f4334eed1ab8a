/*
 * Makes the three Box kinds available under their names, with their specification taken from the
 * first embedded file.
 */
#include "automation/components/box/box.h"

#include "automation/components/box/kinds.h"
#include "base/embedded.h"

namespace velmor {
EmbeddedFiles BoxFamilyFiles();
}  // namespace velmor

namespace velmor::action {

Family BoxFamily() {
  // One list of property names for all three kinds, as they sign in through the same OAuth2
  // properties.
  const std::vector<std::string_view> secrets = {"OAuth2ClientSecret", "OAuth2AccessToken",
                                                 "OAuth2RefreshToken"};
  return {
      .kinds =
          {
              {"BoxList", BoxList, secrets},
              {"BoxDownload", BoxDownload, secrets},
              {"BoxUpload", BoxUpload, secrets},
          },
      .specification = BoxFamilyFiles().front().content,
  };
}

}  // namespace velmor::action
