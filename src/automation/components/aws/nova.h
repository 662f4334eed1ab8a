// What the Amazon Nova kind shares between its request and the staging of its attachment in S3.

#pragma once

#include <optional>
#include <string>

#include "automation/aws/s3_client.h"
#include "automation/engine/contract/component.h"

namespace velmor::action {

// Where an attachment comes from.
enum class AttachmentSource { kPayloadBytes, kFile, kS3Url };

struct NovaAttachment {
  AttachmentSource source = AttachmentSource::kFile;
  bool is_s3_link = false;  // Set for an "S3URL" source, and after staging.
  bool automatic_s3 = false;
  bool delete_uploaded = false;
  std::string type;     // An extension such as "pdf".
  std::string content;  // The data path or the S3 URL, or the payload's bytes.
  std::string bucket;   // The trimmed "Bucket", with folders; after staging the bucket alone.
};

// An object that was staged, and whether its deletion is due.
struct StagedObject {
  std::string bucket;
  std::string key;
  std::string url;  // "s3://BUCKET/KEY".
};

// Stores the attachment's data as an object under `attachment.bucket` and makes the attachment
// name it. Fails with the texts that users see.
Result<StagedObject> StageAttachment(const Context& context, const Helper& helper,
                                     const aws::S3Client& s3, NovaAttachment& attachment);

// Deletes a staged object and waits until it is gone. Failures are logged; gives whether it
// worked.
bool DeleteStagedObject(const Context& context, const Helper& helper, const aws::S3Client& s3,
                        const StagedObject& object);

}  // namespace velmor::action
