#include <cstdio>

#include "automation/aws/object_url.h"
#include "automation/components/aws/nova.h"
#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "base/uuid.h"

namespace velmor::action {
namespace {

constexpr size_t kStagingPartSize = 10 * 1024 * 1024;
// Within the minute that the object may take to appear, or to go.
constexpr Duration kWaitDelay = 2s;
// 30 attempts, 2 seconds apart, come to about 60 seconds.
constexpr int kWaitAttempts = 30;

// Gives an empty view for an error without S3 detail, which equals none of the codes compared
// below. The view borrows from the error, so the error has to outlive it.
std::string_view ErrorCode(const Error& error) {
  const auto* detail = error.As<aws::S3ErrorDetail>();
  return detail != nullptr ? std::string_view(detail->code) : std::string_view();
}

}  // namespace

Result<StagedObject> StageAttachment(const Context& context, const Helper& helper,
                                     const aws::S3Client& s3, NovaAttachment& attachment) {
  std::unique_ptr<Reader> reader;
  std::string name;
  // Only kFile is told apart. The other branch takes `content` as the bytes themselves.
  if (attachment.source == AttachmentSource::kFile) {
    const std::string path = helper.DataCanonicalPath(attachment.content);
    Result<File> file = OpenRegularFile(path);
    if (!file) {
      return file.error()
          .Wrap("failed to open file")
          .Wrap("failed to create reader for attachment bytes for upload to s3");
    }
    reader = std::make_unique<File>(std::move(*file));
    name = BaseName(path);
  } else {
    reader = std::make_unique<StringReader>(attachment.content);
    // Payload bytes have no file name, so a fresh ID serves as the last part of the key.
    name = NewId();
  }

  // "media/in/2024" is the bucket media and the folders in/2024; a lone piece is the bucket.
  std::vector<std::string> pieces;
  // Blank pieces are dropped, so "media//in/" gives media and in, and no key gets an empty folder.
  for (const std::string& piece : Split(attachment.bucket, "/")) {
    if (!TrimSpace(piece).empty()) pieces.push_back(piece);
  }
  StagedObject object{.bucket = pieces.empty() ? attachment.bucket : pieces.front(), .key = name};
  // With "media/in/2024" and a file a.pdf, the bucket is media and the key becomes in/2024/a.pdf.
  // With "media" alone the key stays a.pdf.
  if (pieces.size() > 1) {
    pieces.erase(pieces.begin());
    pieces.push_back(name);
    object.key = Join(pieces, "/");
  }
  // From here on the folders live only in the object's key, even if a later step fails.
  attachment.bucket = object.bucket;

  const Result<aws::Uploaded> uploaded =
      s3.Upload(context, object.bucket, object.key, *reader, {.part_size = kStagingPartSize});
  if (!uploaded) {
    if (ErrorCode(uploaded.error()) == "EntityTooLarge") {
      return Errorf(
          "error while uploading object to {}. The object is too large.\nThe maximum size for a "
          "multipart upload is 5TB",
          object.bucket);
    }
    return Errorf("couldn't upload large object to {}:{}. Here's why: {}", object.bucket,
                  object.key, uploaded.error().Text());
  }
  if (!s3.WaitUntilObjectExists(context, object.bucket, object.key, kWaitDelay, kWaitAttempts)) {
    return Errorf("failed attempt to wait for object {} to exist", object.key);
  }
  object.url = TRY(aws::FormatS3Url({.bucket = object.bucket, .key = object.key}, "s3-global-path"),
                   "failed to format s3 url");
  // Replaced only now: until the upload is done, `content` is still the source of the data, and a
  // failure above leaves it and `is_s3_link` as they were.
  attachment.content = object.url;
  attachment.is_s3_link = true;
  return object;
}

// True means that S3 accepted the deletion and that the object was then seen to be gone. An object
// that was not found gives false too.
bool DeleteStagedObject(const Context& context, const Helper& helper, const aws::S3Client& s3,
                        const StagedObject& object) {
  if (const Status deleted = s3.DeleteObject(context, object.bucket, object.key); !deleted) {
    if (deleted.error().Is(kErrNotFound)) {
      fmt::print(stderr, "Object {} does not exist in {}.\n", object.key, object.bucket);
    } else if (ErrorCode(deleted.error()) == "AccessDenied") {
      helper.Log().Error("Access denied: cannot delete object {} from {}.", object.key,
                         object.bucket);
    }
    return false;
  }
  if (!s3.WaitUntilObjectNotExists(context, object.bucket, object.key, kWaitDelay, kWaitAttempts)) {
    helper.Log().Error("Failed attempt to wait for object {} in bucket {} to be deleted.",
                       object.key, object.bucket);
    return false;
  }
  return true;
}

}  // namespace velmor::action
