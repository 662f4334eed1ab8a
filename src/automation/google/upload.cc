/*
 * Uploads the content of a Reader, in one multipart request or through a resumable session,
 * depending on its size. UploadMedia reads up to two chunks ahead: if nothing follows the first,
 * UploadInOne sends metadata and content together. Otherwise UploadResumably opens a session with
 * the metadata and passes the chunks in order to a ResumableSession, which tracks how many bytes
 * the server has confirmed. Staying one chunk ahead shows which chunk is the last, the one that
 * must state the total size. Both ways return the body of the final reply.
 */
#include "automation/google/upload.h"

#include "base/numbers.h"
#include "base/text.h"
#include "net/http/media_type.h"
#include "net/http/multipart.h"
#include "net/url.h"

namespace velmor::google {
namespace {

constexpr std::string_view kMetadataType = "application/json; charset=UTF-8";
// In a session this status means that more bytes are awaited, not a redirect, so it matters that
// NewRequest turns redirects off.
constexpr int kResumeIncomplete = 308;

// How often a chunk may be sent without the session taking any of it.
constexpr int kStallLimit = 3;
// How often one chunk may be sent in all: a session that takes a few bytes each time would
// otherwise have the rest sent again and again, many times the content's size.
constexpr int kMostSends = 8;

// A URL that already has a query, as in "o?name=x", gets "&uploadType=..."; a bare one gets
// "?uploadType=...".
std::string WithUploadType(std::string_view url, std::string_view type) {
  return fmt::format("{}{}uploadType={}", url, Contains(url, '?') ? "&" : "?", type);
}

// The metadata must be the first part and the content the second. The body is built in memory,
// which stays small because the content fits in one chunk.
Result<std::string> UploadInOne(const Context& context, const Connection& connection,
                                const MediaUpload& upload, std::string_view content_type,
                                std::string_view content) {
  StringWriter body;
  http::MultipartWriter parts(body);
  TRY(parts.BeginPart({{"Content-Type", std::string(kMetadataType)}}));
  TRY(parts.Write(upload.metadata));
  TRY(parts.BeginPart({{"Content-Type", std::string(content_type)}}));
  TRY(parts.Write(content));
  TRY(parts.Finish());

  web::Request request =
      NewRequest(connection, upload.method, WithUploadType(upload.url, "multipart"));
  // The header names the boundary between the parts, so it must come from the writer that made the
  // body.
  request.SetHeader("Content-Type", parts.ContentType("related"));
  request.body = body.Take();
  return TRY(Call(context, request)).body;
}

// The offset after the last byte that a 308 reply says the session holds.
uint64_t Received(const http::Reply& reply) {
  const std::string_view range = reply.headers.Get("Range");  // "bytes=0-1048575"
  const Halves bounds = Cut(TrimPrefix(range, "bytes="), "-");
  const Result<uint64_t> last = ParseInt<uint64_t>(bounds.after);
  // The range names the last byte held, so 1048575 means 1048576 bytes. A missing or unreadable
  // header counts as nothing held.
  return bounds.found && last ? *last + 1 : 0;
}

// The state of one upload session. Chunks must be given in order, without gaps, since each is
// taken to begin where the confirmed bytes end.
class ResumableSession {
 public:
  ResumableSession(const Connection& connection, std::string location)
      : connection_(connection), location_(std::move(location)) {}

  // Sends `chunk`, which begins at `offset_`, until the session holds all of it. `total` is
  // given with the last chunk. A final reply gives the stored resource.
  Result<std::optional<std::string>> Send(const Context& context, std::string_view chunk,
                                          std::optional<uint64_t> total) {
    // `start` and `end` stay fixed for the whole call, while `offset_` advances and `chunk`
    // shrinks by the same amount, so `offset_` + chunk.size() is `end` on every pass.
    const uint64_t start = offset_;
    const uint64_t end = offset_ + chunk.size();
    // Progress does not reset `stalls`: the fourth send of this chunk that achieves nothing fails,
    // even if others between them took some bytes.
    for (int stalls = 0, sends = 1;; ++sends) {
      web::Request request = NewRequest(connection_, "PUT", location_);
      const std::string size = total ? std::to_string(*total) : "*";
      request.SetHeader("Content-Range",
                        chunk.empty() ? fmt::format("bytes */{}", size)
                                      : fmt::format("bytes {}-{}/{}", offset_, end - 1, size));
      request.body = std::string(chunk);
      // Uses web::Send directly because Call would turn a 308 into an error.
      const http::Reply reply = TRY(TRY(web::Send(context, request)).Collect());
      if (reply.IsSuccess()) return reply.body;
      if (reply.status != kResumeIncomplete) return ReplyError(reply.status, reply.body);

      const uint64_t received = Received(reply);
      // Bytes before `offset_` are already cut from the chunk and cannot be sent again, and those
      // past `end` were never sent. Either count would also break the subtraction and the cut
      // below.
      if (received < offset_ || received > end) {
        return Errorf("upload session holds {} bytes, expected {} to {}", received, offset_, end);
      }
      if (received == offset_ && ++stalls > kStallLimit) {
        return Errorf("upload session took nothing of {} bytes", chunk.size());
      }
      // A chunk completed by the eighth send is still accepted; only an incomplete one fails.
      if (received != end && sends == kMostSends) {
        return Errorf("upload session took {} of {} bytes in {} sends", received - start,
                      end - start, sends);
      }
      // Only the rest goes out next: if 40 of 100 bytes from offset 0 were taken, the next range
      // is 40-99.
      chunk.remove_prefix(received - offset_);
      offset_ = received;
      // Nothing returned means that the chunk is held whole but the upload has not ended.
      if (offset_ == end) return std::nullopt;
    }
  }

 private:
  // Held by reference, so the connection must outlive the session.
  const Connection& connection_;
  std::string location_;
  // How many bytes the session has confirmed, which is also where the next send begins.
  uint64_t offset_ = 0;
};

// `first` and `second` are already taken from `content`, which supplies only what follows them.
Result<std::string> UploadResumably(const Context& context, const Connection& connection,
                                    const MediaUpload& upload, std::string_view content_type,
                                    std::string first, std::string second, Reader& content) {
  web::Request start =
      NewRequest(connection, upload.method, WithUploadType(upload.url, "resumable"));
  start.SetHeader("Content-Type", std::string(kMetadataType));
  start.SetHeader("X-Upload-Content-Type", std::string(content_type));
  start.body = upload.metadata;
  const http::Reply started = TRY(Call(context, start));
  const std::string_view location = started.headers.Get("Location");
  if (location.empty()) return Error("upload session has no Location");
  // Every chunk carries the run's token or key: the session must stay on the server that began it.
  const net::Url began = TRY(net::Url::Parse(start.url));
  // A relative Location is resolved against the URL that began the session.
  const net::Url session_url =
      began.Resolve(TRY(net::Url::Parse(location), "upload session has a bad Location"));
  if (!net::IsSameSecureServer(began, session_url)) {
    return Errorf("upload session moved to another server: {}://{}", session_url.scheme,
                  session_url.host);
  }

  ResumableSession session(connection, session_url.ToString());
  // Counts the bytes up to and including the current chunk, so at the last one it is the size of
  // the whole content.
  uint64_t total = 0;
  std::string chunk = std::move(first);
  std::string next = std::move(second);
  while (true) {
    total += chunk.size();
    // For two and a half chunks, the half is sent when `next` comes back empty, with the full
    // total.
    const bool last = next.empty();
    std::optional<std::string> stored =
        TRY(session.Send(context, chunk, last ? std::optional(total) : std::nullopt));
    if (stored) return std::move(*stored);
    // The session confirmed every byte but gave no stored resource, so there is nothing to return.
    if (last) return Error("upload session did not end with the last chunk");
    chunk = std::move(next);
    next = TRY(ReadUpTo(content, kChunkSize));
  }
}

}  // namespace

Result<std::string> UploadMedia(const Context& context, const Connection& connection,
                                const MediaUpload& upload, Reader& content) {
  std::string first = TRY(ReadUpTo(content, kChunkSize));
  // A short first chunk means that the content has ended, so it is not read again. Content of
  // exactly one chunk gives an empty `second` and still goes in one request.
  std::string second = first.size() < kChunkSize ? "" : TRY(ReadUpTo(content, kChunkSize));
  // A type given by the caller wins; otherwise it is detected from the first bytes, before `first`
  // is moved away below.
  const std::string content_type =
      upload.content_type.empty()
          ? std::string(http::DetectContentType(
                std::string_view(first).substr(0, std::min(first.size(), http::kSniffLength))))
          : upload.content_type;
  if (second.empty()) return UploadInOne(context, connection, upload, content_type, first);
  return UploadResumably(context, connection, upload, content_type, std::move(first),
                         std::move(second), content);
}

}  // namespace velmor::google
