/*
 * Turns object operations into signed HTTP requests, and the replies into structs or errors. Each
 * operation fills a Call; Send builds its URL, signs it and returns a reply with the body still
 * unread, and Fetch also collects that body. Upload reads one part to choose between PutObject and
 * UploadInParts, which creates the upload, sends the parts, then completes or aborts it.
 * Unsuccessful replies pass through ReplyError, which marks a 404 as kErrNotFound; WaitFor needs
 * that mark to tell a missing object from a failed request.
 */
#include "automation/aws/s3_client.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/encoding.h"
#include "base/text.h"
#include "value/xml/xml.h"

namespace velmor::aws {
namespace {

constexpr std::string_view kService = "s3";
constexpr std::string_view kS3Namespace = "http://s3.amazonaws.com/doc/2006-03-01/";

// Without this many bytes of the error's XML in memory, the reply is told by its status alone.
constexpr size_t kErrorReplyLimit = 64 * 1024;

// An upload that failed is aborted also when the run has ended, within this time.
constexpr Duration kAbortTimeout = 30s;

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// Decides in ObjectUrl whether the bucket may stand in the host name. DNS allows 63 characters in
// a label. A dot would make two labels, and a wildcard certificate covers just one: "logs-1"
// passes, "my.logs" and "Logs" do not.
bool IsHostLabel(std::string_view bucket) {
  return !bucket.empty() && bucket.size() <= 63 && bucket.front() != '-' && bucket.back() != '-' &&
         std::all_of(bucket.begin(), bucket.end(),
                     [](char c) { return IsAsciiLower(c) || IsDigit(c) || c == '-'; });
}

// The code comes from the XML's Error element, else from the reason, else from the status number.
// A 404 with the reason "Not Found" and no XML reads "Not Found, status code: 404". The detail
// carries status and code separately, so that callers need not take the text apart.
Error ReplyError(int status, std::string_view reason, std::string_view body) {
  std::string code(reason);
  std::string message;
  if (const Result<Value> reply = xml::Parse(body); reply && reply->Find("Error")) {
    code = xml::TextAt(*reply, "Error.Code");
    message = xml::TextAt(*reply, "Error.Message");
  }
  if (code.empty()) code = fmt::format("status {}", status);
  std::string text = message.empty() ? code : fmt::format("{}: {}", code, message);
  text += fmt::format(", status code: {}", status);
  const bool missing = status == http::kNotFound;
  return (missing ? Error(kErrNotFound, std::move(text)) : Error(std::move(text)))
      .With(S3ErrorDetail(status, code));
}

Error ReplyError(http::StreamedReply& reply) {
  // A body that cannot be read counts as empty, so that the failed read does not hide the status
  // that the service sent.
  const Result<std::string> body = ReadUpTo(*reply.body, kErrorReplyLimit);
  return ReplyError(reply.status, reply.reason, body ? *body : "");
}

// Up to `size` bytes, in a buffer of that size: one that grew as it filled would take nearly twice
// the room.
Result<std::string> ReadPart(Reader& content, size_t size) {
  std::string part(size, '\0');
  size_t filled = 0;
  // A read may bring fewer bytes than asked for; just a count of 0 ends the content. A part
  // shorter than `size` therefore means that nothing follows, and Upload relies on this.
  while (filled < part.size()) {
    const size_t count = TRY(content.Read(std::span(part).subspan(filled)));
    if (count == 0) break;
    filled += count;
  }
  part.resize(filled);
  return part;
}

// Goes with the request that creates the object: the single PUT, or the POST that opens a
// multipart upload. The requests for parts and completion do not repeat these headers. An empty
// option sends no header at all.
http::Headers ObjectHeaders(const ObjectOptions& options) {
  http::Headers headers;
  if (!options.acl.empty()) headers.Set("X-Amz-Acl", options.acl);
  if (!options.storage_class.empty()) headers.Set("X-Amz-Storage-Class", options.storage_class);
  if (!options.content_type.empty()) headers.Set("Content-Type", options.content_type);
  return headers;
}

}  // namespace

// The bucket and key are views, so the caller's strings must live until Send returns. The body is
// owned, so that it can be moved on into the request.
struct S3Client::Call {
  std::string method;
  std::string_view bucket;
  std::string_view key;
  QueryPairs query;
  std::string body;
  http::Headers headers;
  // Set by GetObject alone.
  std::optional<size_t> reply_limit;
};

std::string S3Client::ObjectUrl(std::string_view bucket, std::string_view key) const {
  const std::string path = EscapePathForSigning(key);
  // A configured endpoint takes the bucket in the path whatever its name, and must bring its own
  // scheme, as none is added here.
  if (!session_.s3_endpoint.empty()) {
    return fmt::format("{}/{}/{}", session_.s3_endpoint, EncodePercent(bucket), path);
  }
  if (IsHostLabel(bucket)) {
    return fmt::format("https://{}.s3.{}.{}/{}", bucket, session_.region, kDomain, path);
  }
  return fmt::format("https://s3.{}.{}/{}/{}", session_.region, kDomain, EncodePercent(bucket),
                     path);
}

Result<http::StreamedReply> S3Client::Send(const Context& context, Call call) const {
  std::string url = ObjectUrl(call.bucket, call.key);
  if (!call.query.empty()) url += "?" + EncodeQueryForSigning(call.query);
  // Has to come before the move of the body in the next statement.
  const std::string hash = PayloadHash(call.body);
  // The body is moved, as a part is 5 MiB.
  web::Request request = TRY(NewSignedRequest(session_, kService, call.method, std::move(url),
                                              std::move(call.body), hash, call.headers));
  request.reply_limit = call.reply_limit;
  http::StreamedReply reply = TRY(web::Send(context, request));
  // Reads the body for the error's XML, so callers of Send get a reply with its body unread just
  // on success.
  if (!reply.IsSuccess()) return ReplyError(reply);
  return reply;
}

Result<http::Reply> S3Client::Fetch(const Context& context, Call call) const {
  return TRY(Send(context, std::move(call))).Collect();
}

Result<Uploaded> S3Client::PutObject(const Context& context, std::string_view bucket,
                                     std::string_view key, std::string content,
                                     const ObjectOptions& options) const {
  const http::Reply reply = TRY(Fetch(context, {.method = "PUT",
                                                .bucket = bucket,
                                                .key = key,
                                                .body = std::move(content),
                                                .headers = ObjectHeaders(options)}));
  // The location is computed, not taken from the reply. `upload_id` stays empty, the sign of an
  // upload in one request.
  return Uploaded{.location = ObjectUrl(bucket, key),
                  .version_id = std::string(reply.headers.Get("X-Amz-Version-Id")),
                  .etag = std::string(reply.headers.Get("ETag"))};
}

Result<Uploaded> S3Client::Upload(const Context& context, std::string_view bucket,
                                  std::string_view key, Reader& content,
                                  const ObjectOptions& options) const {
  // A smaller option is raised to the minimum: 1 MiB becomes 5 MiB. The loop in UploadInParts
  // repeats this expression, and the two must agree for the parts to be of equal size.
  const size_t part_size = std::max(options.part_size, kPartSize);
  std::string first = TRY(ReadPart(content, part_size));
  // Empty content goes this way too, as a multipart upload would have no part to send. Content of
  // exactly the part size goes the other way, since its end has not been seen yet.
  if (first.size() < part_size) return PutObject(context, bucket, key, std::move(first), options);
  return UploadInParts(context, bucket, key, std::move(first), content, options);
}

Result<Uploaded> S3Client::UploadInParts(const Context& context, std::string_view bucket,
                                         std::string_view key, std::string first_part, Reader& rest,
                                         const ObjectOptions& options) const {
  const http::Reply created = TRY(Fetch(context, {.method = "POST",
                                                  .bucket = bucket,
                                                  .key = key,
                                                  .query = {{"uploads", ""}},
                                                  .headers = ObjectHeaders(options)}));
  const Value initiated = TRY(xml::Parse(created.body), "failed to create multipart upload");
  const std::string upload_id = xml::TextAt(initiated, "InitiateMultipartUploadResult.UploadId");
  // Without an ID there is nothing to abort, so the failures up to here return directly; the later
  // ones go through `abort`.
  if (upload_id.empty()) return Error("failed to create multipart upload: no UploadId");

  // Parts already sent cost storage until the upload is completed or aborted.
  const auto abort = [&](const Error& error) -> Error {
    // A fresh context, because `context` may be the very thing that ended the upload, and the
    // DELETE would then fail with it.
    const Context detached = Context().WithTimeout(kAbortTimeout);
    const Result<http::Reply> aborted = Fetch(
        detached,
        {.method = "DELETE", .bucket = bucket, .key = key, .query = {{"uploadId", upload_id}}});
    // The cause of the failure is returned in either case; a failed abort just adds its own text.
    // The upload ID in the message lets someone remove the parts by hand.
    const Error failed = error.Wrap("upload multipart failed, upload id: {}", upload_id);
    return aborted ? failed : failed.Wrap("and failed to abort: {}", aborted.error().Text());
  };

  // The list that completes the upload.
  std::string parts;
  std::string part = std::move(first_part);
  for (int number = 1; !part.empty(); ++number) {
    // Reads ahead before sending, which is why two parts are in memory at once. With 5 MiB parts,
    // 12 MiB goes up as 5, 5 and 2; the read after the last part gives an empty string, which ends
    // the loop. Numbers start at 1, as S3 requires.
    Result<std::string> next = ReadPart(rest, std::max(options.part_size, kPartSize));
    if (!next) return abort(next.error().Wrap("failed to read part {}", number));
    const Result<http::Reply> sent =
        Fetch(context, {.method = "PUT",
                        .bucket = bucket,
                        .key = key,
                        .query = {{"partNumber", std::to_string(number)}, {"uploadId", upload_id}},
                        .body = std::move(part)});
    if (!sent) return abort(sent.error());
    // S3 checks the list against the parts it holds, so each ETag goes back as received, escaped
    // for XML because it normally contains quotes. Sending the parts one after another keeps the
    // list in ascending order.
    parts += fmt::format("<Part><PartNumber>{}</PartNumber><ETag>{}</ETag></Part>", number,
                         xml::Escape(sent->headers.Get("ETag")));
    part = std::move(*next);
  }

  const Result<http::Reply> completed =
      Fetch(context, {.method = "POST",
                      .bucket = bucket,
                      .key = key,
                      .query = {{"uploadId", upload_id}},
                      .body = fmt::format("<CompleteMultipartUpload xmlns=\"{}\">{}"
                                          "</CompleteMultipartUpload>",
                                          kS3Namespace, parts)});
  if (!completed) return abort(completed.error());
  // A failure can arrive after the status, in the body of a 200.
  const Result<Value> result = xml::Parse(completed->body);
  if (!result) return abort(result.error().Wrap("failed to complete multipart upload"));
  // The status passed on is that of the reply, so such an error can end in "status code: 200"
  // although the upload failed.
  if (result->Find("Error")) return abort(ReplyError(completed->status, "", completed->body));
  return Uploaded{.location = xml::TextAt(*result, "CompleteMultipartUploadResult.Location"),
                  .version_id = std::string(completed->headers.Get("X-Amz-Version-Id")),
                  .upload_id = upload_id,
                  .etag = xml::TextAt(*result, "CompleteMultipartUploadResult.ETag")};
}

Result<http::StreamedReply> S3Client::GetObject(const Context& context, std::string_view bucket,
                                                std::string_view key, size_t reply_limit) const {
  // Uses Send, not Fetch, so that the content can be streamed instead of being held in memory.
  return Send(context, {.method = "GET", .bucket = bucket, .key = key, .reply_limit = reply_limit});
}

Result<ObjectHead> S3Client::HeadObject(const Context& context, std::string_view bucket,
                                        std::string_view key) const {
  const http::Reply reply = TRY(Fetch(context, {.method = "HEAD", .bucket = bucket, .key = key}));
  // A size of 0 can also mean that the reply stated no length.
  return ObjectHead{.size = reply.content_length.value_or(0),
                    .etag = std::string(reply.headers.Get("ETag")),
                    .content_type = std::string(reply.headers.Get("Content-Type")),
                    .version_id = std::string(reply.headers.Get("X-Amz-Version-Id"))};
}

Status S3Client::DeleteObject(const Context& context, std::string_view bucket,
                              std::string_view key) const {
  TRY(Fetch(context, {.method = "DELETE", .bucket = bucket, .key = key}));
  return {};
}

Status S3Client::WaitFor(const Context& context, std::string_view bucket, std::string_view key,
                         bool exists, Duration delay, int attempts) const {
  // Each round asks first and sleeps afterwards, so an object already in the wanted state costs no
  // delay, and at least one request goes out even if `attempts` is 0. With 20 attempts and 5s
  // there are at most 19 sleeps, 95s in all, besides the requests.
  for (int attempt = 1;; ++attempt) {
    const Result<ObjectHead> head = HeadObject(context, bucket, key);
    // Just a missing object is an answer to wait on; another error, such as a denied access, ends
    // the wait at once.
    if (!head && !head.error().Is(kErrNotFound)) return head.error();
    if (head.has_value() == exists) return {};
    if (attempt >= attempts) {
      return Errorf(kErrDeadlineExceeded, "exceeded {} wait attempts", attempts);
    }
    // Returns early with the context's error when the run ends during the sleep.
    TRY(context.Sleep(delay));
  }
}

Status S3Client::WaitUntilObjectExists(const Context& context, std::string_view bucket,
                                       std::string_view key, Duration delay, int attempts) const {
  return WaitFor(context, bucket, key, true, delay, attempts);
}

Status S3Client::WaitUntilObjectNotExists(const Context& context, std::string_view bucket,
                                          std::string_view key, Duration delay,
                                          int attempts) const {
  return WaitFor(context, bucket, key, false, delay, attempts);
}

}  // namespace velmor::aws
