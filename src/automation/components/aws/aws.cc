/*
 * Registers the AWS kinds as one family and gives their executors a common way to get a session
 * and a time limit.
 */
#include "automation/components/aws/aws.h"

#include "automation/components/aws/kinds.h"
#include "base/embedded.h"

namespace velmor {
EmbeddedFiles AwsFamilyFiles();
}  // namespace velmor

namespace velmor::action {

Result<aws::Session> NewAwsSession(const Helper& helper) {
  aws::Session session = TRY(aws::SessionFromProperties(helper));
  // Without a chooser the session keeps the proxy setting that SessionFromProperties left in it.
  if (const auto chooser = helper.GetProxyFunc()) session.proxy = *chooser;
  return session;
}

// A timeout of 2500 limits the run to 2.5 seconds; 0 or less returns the run's own context, with
// no further limit.
Context TimeoutContext(const Helper& helper, int64_t default_milliseconds) {
  const int64_t timeout = helper.GetProperties().GetIntDefault("Timeout", default_milliseconds);
  const Context& run = helper.GetContext();
  return timeout > 0 ? Context(run.WithTimeout(DurationOf(timeout, 1ms))) : run;
}

Family AwsFamily() {
  return {
      .kinds =
          {
              {"AWSS3Upload", AwsS3Upload, {"SecretAccessKey"}},
              {"AWSS3Download", AwsS3Download, {"SecretAccessKey"}},
              {"AWSPollySpeech", AwsPollySpeech, {"SecretAccessKey"}},
              {"AmazonNova", AmazonNova, {"SecretAccessKey"}},
          },
      .specification = AwsFamilyFiles().front().content,
  };
}

}  // namespace velmor::action
