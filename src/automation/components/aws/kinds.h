// The executors of this family, and what they share.

#pragma once

#include "automation/aws/session.h"
#include "automation/engine/contract/component.h"

namespace velmor::action {

// The session that the properties "AccessKeyId", "SecretAccessKey" and "Region" describe, with the
// hub's proxy settings.
Result<aws::Session> NewAwsSession(const Helper& helper);

// The run's context, limited to "Timeout" milliseconds when that is above 0.
Context TimeoutContext(const Helper& helper, int64_t default_milliseconds);

// Stores the payload or a data file as an object, and hands the payload on.
Outcome AwsS3Upload(Helper& helper, Payload& input);

// Fetches an object into the payload or a data file.
Outcome AwsS3Download(Helper& helper, Payload& input);

// Speaks a text, or saves the speech as an MP3 file, and hands the payload on.
Outcome AwsPollySpeech(Helper& helper, Payload& input);

// Asks an Amazon Nova model through Bedrock, with an attachment sent as bytes or staged in S3.
Outcome AmazonNova(Helper& helper, Payload& input);

}  // namespace velmor::action
