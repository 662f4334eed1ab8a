// A request as a handler sees it.

#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/io.h"
#include "net/address.h"
#include "net/http/headers.h"
#include "net/query.h"

namespace velmor::http {

// What came of a request, for work that follows the reply.
struct ReplySummary {
  int status = 0;
  uint64_t body_size = 0;
};

// The bound of a request's body unless its route sets another (Router::WithBodyLimit). The JSON
// documents that the APIs take (a layout, a batch of readings, an analytics event with its
// pictures) stay far below it, while a program that serves many clients at once can still afford a
// few dozen such bodies; what is larger, packages, archives and files, is an upload, whose route
// names its own bound and streams the body rather than hold it.
inline constexpr size_t kDefaultMaxBodySize = size_t{8} << 20;

// How much the bodies that the requests of one server read whole (Request::ReadBody) may hold
// together, so that many clients at once, each within the bound, cannot take the memory either.
inline constexpr size_t kDefaultMaxHeldBodies = size_t{128} << 20;

// A body past its bound: kErrTooLarge, marked to be answered 413.
Error BodyTooLarge();

// The refusal of a body, or of what it becomes, for which the room of held bodies lacks: marked to
// be answered 503.
Error HeldBodiesFull();

// The room that the bodies read whole by the requests of one server share. Thread-safe.
class HeldBodies {
 public:
  explicit HeldBodies(size_t capacity) : capacity_(capacity) {}

  // Takes `count` bytes of room, or tells that there is not that much left.
  bool Take(size_t count);
  void Give(size_t count);

  // What is left of the room at this moment.
  size_t Left() const;

 private:
  const size_t capacity_;
  std::atomic<size_t> held_ = 0;
};

struct BasicCredentials {
  std::string user;
  std::string password;
};

// The connection's side of a request: its body and its lifetime.
class RequestSource : public Reader {
 public:
  virtual const Context& GetContext() = 0;
  virtual void AbandonBody() = 0;
  // Makes a write of the reply that waits for the client fail, and all later ones. A source that
  // writes no reply of its own has nothing to do.
  virtual void AbandonReply() {}
  // While the body is being read from the client, how fast it comes (BodyPace::Rate()); none for
  // a source that reads no client. Any thread may call it.
  virtual std::optional<double> BodyRate() const { return std::nullopt; }
};

// It lasts until the reply has been written, so a streamed reply may go on using it.
class Request {
 public:
  Request(Request&& other) noexcept;
  Request& operator=(Request&& other) = delete;
  ~Request();

  // `target` is the second word of the request line. Fails when it is malformed, or has a bad
  // escape in its path. `source` must outlive the request.
  static Result<Request> Make(std::string method, std::string target, Headers headers,
                              RequestSource& source);

  // The target exactly as it came.
  const std::string& Target() const { return target_; }

  // The path decoded, and as it was written. Dot segments and doubled slashes are still in it.
  const std::string& Path() const { return path_; }
  const std::string& RawPath() const { return raw_path_; }

  // Replaces the path, for a later handler or a proxy, by a decoded one.
  void SetPath(std::string path);
  // The same by a path as it is written, whose escapes stay, so that a proxy can pass on a "%2F"
  // within a segment; what may not stand in a path is escaped.
  void SetWrittenPath(std::string_view written);

  // What follows the "?", unchecked. GetQuery() leaves out pairs that are malformed.
  const std::string& RawQuery() const { return raw_query_; }
  net::Query GetQuery() const { return net::Query::ParseLeniently(raw_query_); }
  std::string QueryValue(std::string_view key) const { return GetQuery().Get(key); }

  // The decoded text that the route's "{name}" matched; empty when there is no such variable.
  // Middleware may set variables of its own, to tell handlers what it has found out.
  const std::string& Variable(std::string_view name) const;
  void SetVariable(std::string_view name, std::string value);

  // The body, up to BodyLimit(). A read fails with BodyTooLarge() when the declared length is past
  // the bound, before anything is read, and once more than the bound has come, so that a chunked
  // body is counted as it arrives; with kErrDeadlineExceeded at the server's read time-out; and
  // with kErrUnexpectedEnd when the client leaves half-way.
  Reader& Body();

  // The whole body, of up to `limit` bytes and BodyLimit(). Fails as Body() does, with
  // BodyTooLarge() past either bound, and with kServiceUnavailable when the bodies that the
  // server's requests hold at once would pass the server's room for them.
  Result<std::string> ReadBody(size_t limit = std::numeric_limits<size_t>::max());

  // The most that the body may hold: the server's bound, or the route's. A route, or middleware
  // before the body is read, may set another; a read of the body that has already passed the new
  // bound fails at once.
  size_t BodyLimit() const;
  void SetBodyLimit(size_t limit);

  // Whether the declared length of the body, or what has been read of it, is past BodyLimit().
  bool PassesBodyLimit() const;

  // Counts `cost` bytes, what the body costs once it has been decoded, in the room that the held
  // bodies of the server share, for as long as the request lasts: a body is held as what it has
  // become, and not only as the bytes that were sent. Fails with kServiceUnavailable, as ReadBody()
  // does, when the room lacks it.
  Status HoldDecoded(size_t cost);

  // How much HoldDecoded() could count at this moment: what is left of the server's room, or no
  // bound for a request that shares none.
  size_t HeldRoomLeft() const;

  // Makes ReadBody() share `room` with the other requests that hold it. For the server.
  void ShareHeldBodies(std::shared_ptr<HeldBodies> room);

  // Puts `body` in place of what is left of the body, as if the client had sent it: for middleware
  // that has read the body and hands it on. The client is still watched as before, and the bound
  // counts from the start of `body`.
  void ReplaceBody(std::string body);

  // Makes a read of the body that waits on another thread fail, and all later ones.
  void AbandonBody() { source_->AbandonBody(); }

  // While the body is being read from the client, how fast it comes: its bytes a second of the
  // time spent waiting for it, with a head start of the server's least rate, by which the slowest
  // of many bodies is told. None before its first read, once it has come whole, or when a handler
  // has replaced it. Any thread may call it.
  std::optional<double> BodyRate() const { return source_->BodyRate(); }

  // Makes a write of a streamed reply that waits on another thread fail, and all later ones: the
  // reply stays cut short and the connection ends. For work that must not wait for a slow reader.
  void AbandonReply() { source_->AbandonReply(); }

  // The declared length of the body; absent when it is chunked or there is none.
  std::optional<uint64_t> ContentLength() const;

  // Whether the request has a chunked body, or one of a length above 0.
  bool HasBody() const;

  // Ends when the client leaves, the server is closed or the reply has been written. The client is
  // watched only from the first call on, which must be made on the handler's thread.
  const Context& GetContext() { return source_->GetContext(); }

  // The credentials of a well-formed "Authorization: Basic" header.
  std::optional<BasicCredentials> GetBasicCredentials() const;

  // Calls `work` once the reply has been written or has failed, whatever the handler returned. The
  // connection's next request waits for it, so anything long belongs in a task.
  void AfterReply(std::function<void(const ReplySummary&)> work);

  // Calls what AfterReply() was given, in order. For whoever writes the reply.
  void Finish(const ReplySummary& summary);

  std::string method;
  Headers headers;                      // With "Host".
  std::optional<net::Endpoint> client;  // Absent on a unix socket.

  // The client's IP address as text, the key by which a client is told from others; empty on a
  // unix socket.
  std::string ClientAddress() const { return client ? client->ip.ToString() : std::string(); }
  bool secure = false;
  bool is_http_1_0 = false;  // Otherwise it is HTTP/1.1.

 private:
  class BoundedBody;

  Request();

  std::string target_;
  std::string path_;
  std::string raw_path_;
  std::string raw_query_;
  std::map<std::string, std::string, std::less<>> variables_;
  std::vector<std::function<void(const ReplySummary&)>> after_reply_;
  RequestSource* source_ = nullptr;
  std::shared_ptr<RequestSource> replaced_source_;
  std::unique_ptr<BoundedBody> body_;
  std::shared_ptr<HeldBodies> held_bodies_;
  size_t holding_ = 0;  // Of `held_bodies_`.
};

}  // namespace velmor::http
