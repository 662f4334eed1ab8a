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
  return {
      .kinds =
          {
              {"GCSDownload", GcsDownload, {"CredentialsJSON"}},
              {"GCSUpload", GcsUpload, {"CredentialsJSON"}},
              {"GoogleAnalyticsSendEvent", GoogleAnalyticsSendEvent},
          },
      .specification = GoogleFamilyFiles().front().content,
  };
}

}  // namespace velmor::action
