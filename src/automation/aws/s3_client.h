// Amazon S3's REST protocol: objects written in one request or in parts, read as streams, looked
// at, deleted, and waited for.
//
//   const aws::S3Client s3(session);
//   const aws::Uploaded done = TRY(s3.Upload(context, "bucket", "a/b.csv", file, {}));
//
// Keys go out escaped once and otherwise as they are: "a//b" and "../x" name those very objects.
// Any thread may use a client.

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "automation/aws/session.h"
#include "net/http/client/client.h"

namespace velmor::aws {

// Objects of this size or more go up in parts of this size.
inline constexpr size_t kPartSize = 5 * 1024 * 1024;

// What an S3 error reply said: attached to the errors of S3Client.
struct S3ErrorDetail : ErrorDetail {
  S3ErrorDetail(int status_code, std::string error_code)
      : status(status_code), code(std::move(error_code)) {}

  int status;
  std::string code;  // "NoSuchKey", "AccessDenied", ...; the status text for a bare HEAD reply.
};

struct ObjectOptions {
  std::string acl;               // A canned ACL, or "" for the bucket's default.
  std::string storage_class;     // "" for STANDARD.
  std::string content_type;      // "" for none.
  size_t part_size = kPartSize;  // Of an upload in parts; S3 takes 5 MiB or more.
};

struct Uploaded {
  std::string location;    // The object's URL.
  std::string version_id;  // "" in a bucket without versions.
  std::string upload_id;   // "" when the object went up in one request.
  std::string etag;
};

struct ObjectHead {
  uint64_t size = 0;
  std::string etag;
  std::string content_type;
  std::string version_id;
};

class S3Client {
 public:
  explicit S3Client(Session session) : session_(std::move(session)) {}

  // The URL of an object: on the bucket's own host, or, for a name that cannot be a host label
  // such as one with dots, on the region's with the bucket as the first path element.
  std::string ObjectUrl(std::string_view bucket, std::string_view key) const;

  // One PUT for `content` below the part size, else a multipart upload that holds two parts in
  // memory at most and is aborted when it fails.
  Result<Uploaded> Upload(const Context& context, std::string_view bucket, std::string_view key,
                          Reader& content, const ObjectOptions& options) const;

  Result<Uploaded> PutObject(const Context& context, std::string_view bucket, std::string_view key,
                             std::string content, const ObjectOptions& options) const;

  // The object's content is read from the reply's body, within `reply_limit`. A missing object
  // fails with kErrNotFound.
  Result<http::StreamedReply> GetObject(const Context& context, std::string_view bucket,
                                        std::string_view key,
                                        size_t reply_limit = http::kDefaultReplyLimit) const;

  // Fails with kErrNotFound when there is no such object.
  Result<ObjectHead> HeadObject(const Context& context, std::string_view bucket,
                                std::string_view key) const;

  // Succeeds also when there was no such object.
  Status DeleteObject(const Context& context, std::string_view bucket, std::string_view key) const;

  // Ask every `delay` until the object exists, or no longer does; fail with kErrDeadlineExceeded
  // after `attempts` tries.
  Status WaitUntilObjectExists(const Context& context, std::string_view bucket,
                               std::string_view key, Duration delay = 5s, int attempts = 20) const;
  Status WaitUntilObjectNotExists(const Context& context, std::string_view bucket,
                                  std::string_view key, Duration delay = 5s,
                                  int attempts = 20) const;

 private:
  struct Call;

  Result<http::StreamedReply> Send(const Context& context, Call call) const;
  Result<http::Reply> Fetch(const Context& context, Call call) const;
  Result<Uploaded> UploadInParts(const Context& context, std::string_view bucket,
                                 std::string_view key, std::string first_part, Reader& rest,
                                 const ObjectOptions& options) const;
  Status WaitFor(const Context& context, std::string_view bucket, std::string_view key, bool exists,
                 Duration delay, int attempts) const;

  Session session_;
};

}  // namespace velmor::aws
