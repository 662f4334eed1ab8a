/*
 * Moves one object between a run and S3. The upload reads from the payload or a file and reports
 * where the object went in output variables; the download hands the object's body to the shared
 * transfer code, which delivers it to the payload or a file. Both check their properties before
 * they create a session, and both put their S3 calls under a context with the same default time
 * limit.
 */
#include "automation/aws/s3_client.h"
#include "automation/components/aws/kinds.h"
#include "automation/transfers/transfers.h"
#include "base/file.h"
#include "value/convert.h"

namespace velmor::action {
namespace {

// One minute.
constexpr int64_t kDefaultTimeoutMs = 60000;

}  // namespace

Outcome AwsS3Upload(Helper& helper, Payload& input) {
  const Properties& properties = helper.GetProperties();
  const std::string source = TRY(properties.GetStringRequired("Input", In({"Payload", "File"})));
  const std::string bucket = TRY(properties.GetStringRequired("Bucket"));
  const std::string key = TRY(properties.GetStringRequired("ObjectKey"));
  std::string acl = TRY(properties.GetStringRequired(
      "ACL", In({"private", "public-read", "public-read-write", "authenticated-read",
                 "aws-exec-read", "bucket-owner-read", "bucket-owner-full-control"})));
  std::string storage_class = TRY(properties.GetStringRequired(
      "StorageClass", In({"STANDARD", "REDUCED_REDUNDANCY", "GLACIER", "STANDARD_IA", "ONEZONE_IA",
                          "INTELLIGENT_TIERING", "DEEP_ARCHIVE"})));
  const aws::ObjectOptions options{.acl = std::move(acl),
                                   .storage_class = std::move(storage_class)};
  const aws::S3Client s3(TRY(NewAwsSession(helper)));

  std::unique_ptr<Reader> content;
  // The source is opened or converted before the request, so a missing file or an unusable payload
  // fails without anything being sent.
  if (source == "File") {
    const std::string name = TRY(properties.GetStringRequired("Filename"));
    content =
        std::make_unique<File>(TRY(File::Open(helper.DataCanonicalPath(name)), "failed to open"));
  } else {
    const Value& data = input.GetPayload();
    // Null is refused here with the same text as a payload that can't be converted to bytes.
    if (data.IsNull()) return Error("invalid payload type");
    std::string bytes = TRY(val::CheckedBinary(data), "invalid payload type");
    content = std::make_unique<StringReader>(std::move(bytes));
  }

  // Created once the content is at hand, so that the time limit is spent on the transfer.
  const Context context = TimeoutContext(helper, kDefaultTimeoutMs);
  const aws::Uploaded uploaded = TRY(s3.Upload(context, bucket, key, *content, options));
  // The payload passes through unchanged; what S3 reported travels beside it as variables.
  Payload output = NewPayload(input.GetPayload());
  output.variables.Set("Location", uploaded.location);
  output.variables.Set("VersionId", uploaded.version_id);
  output.variables.Set("UploadId", uploaded.upload_id);
  return output;
}

// The input payload is not used; the output comes from the downloaded object alone.
Outcome AwsS3Download(Helper& helper, Payload&) {
  const Properties& properties = helper.GetProperties();
  const std::string target = TRY(properties.GetStringRequired("Output", In({"Payload", "File"})));
  const std::string bucket = TRY(properties.GetStringRequired("Bucket"));
  const std::string key = TRY(properties.GetStringRequired("ObjectKey"));
  const aws::S3Client s3(TRY(NewAwsSession(helper)));

  // The deadline covers the reading of the content too.
  const Context context = TimeoutContext(helper, kDefaultTimeoutMs);
  // The size limit depends on the target. `object` owns the body, so it has to stay alive until
  // DownloadedPayload has read it.
  const http::StreamedReply object = TRY(s3.GetObject(context, bucket, key, DownloadLimit(target)));

  return DownloadedPayload(helper, target, *object.body);
}

}  // namespace velmor::action
