#include "automation/components/google/google.h"

#include "automation/components/google/kinds.h"
#include "base/embedded.h"

namespace velmor {
EmbeddedFiles GoogleFamilyFiles();
}  // namespace velmor

namespace velmor::action {

Context RunDeadline(const Helper& helper, int64_t default_milliseconds) {
  const int64_t timeout = helper.GetProperties().GetIntDefault("Timeout", default_milliseconds);
  const Context& run = helper.GetContext();
  return timeout > 0 ? Context(run.WithTimeout(timeout * 1ms)) : run;
}

std::optional<http::ProxyChooser> HubProxy(const Helper& helper) {
  const auto chooser = helper.GetProxyFunc();
  return chooser ? std::optional(*chooser) : std::nullopt;
}

Family GoogleFamily() {
  const std::vector<std::string_view> kOAuth2Secrets = {"OAuth2ClientSecret", "OAuth2AccessToken",
                                                        "OAuth2RefreshToken"};
  return {
      .kinds =
          {
              {"GCSDownload", GcsDownload, {"CredentialsJSON"}},
              {"GCSUpload", GcsUpload, {"CredentialsJSON"}},
              {"GoogleDriveDownload", GoogleDriveDownload, kOAuth2Secrets},
              {"GoogleDriveUpload", GoogleDriveUpload, kOAuth2Secrets},
              {"WriteToGoogleSheets", WriteToGoogleSheets, kOAuth2Secrets},
              {"GoogleAnalyticsSendEvent", GoogleAnalyticsSendEvent},
          },
      .specification = GoogleFamilyFiles().front().content,
  };
}

}  // namespace velmor::action
