// What a handler answers with, and the shapes of handlers and middleware.

#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/io.h"
#include "base/result.h"
#include "net/http/headers.h"
#include "net/http/request.h"
#include "net/http/status.h"

namespace velmor::net {
class Stream;
}

namespace velmor::http {

// Takes the body of a streamed reply. Small writes are gathered; a write fails once the client has
// left or the server's write time-out has passed.
class BodyWriter : public Writer {
 public:
  // Sends what has been gathered, and the status and headers if they are not yet out.
  virtual Status Flush() = 0;
};

struct Response;

using BodyProducer = std::function<Status(BodyWriter& body)>;
using ErrorMapper = std::function<Response(const Error& error)>;

// The server adds "Date" and the headers that frame the body, and no others. It sends no body in
// answer to HEAD or with the statuses 204 and 304.
struct Response {
  int status = kOk;
  Headers headers;
  std::string body;

  // When set, writes the body in place of `body`, after the handler has returned. It is sent in
  // chunks unless `length` is given. Status and headers are held back until its first write or
  // flush: a failure before that is answered by `on_failure` (by default as DefaultErrorResponse()
  // does), and a later one breaks the connection off, so that the client sees the body is not
  // whole.
  BodyProducer producer;
  std::optional<uint64_t> length;
  ErrorMapper on_failure;

  // With the status 101: is handed the connection, without time limits, once the headers are out.
  // It reads from `input`, which begins with whatever the server had read ahead. The stream's
  // context ends when the server stops, and the connection is closed when the function returns.
  std::function<void(net::Stream& stream, Reader& input)> take_over;
};

// No body and no content type.
Response EmptyResponse(int status = kOk);

Response ContentResponse(std::string_view content_type, std::string body, int status = kOk);

// `text` as "text/plain; charset=utf-8".
Response TextResponse(std::string text, int status = kOk);

// `message` and a line feed as plain text that browsers must not take for anything else.
Response PlainErrorResponse(std::string_view message, int status);

// The error's text in that form, with the status of StatusOf().
Response DefaultErrorResponse(const Error& error);

// 404 with "404 page not found" in that form.
Response NotFoundResponse();

Response StreamResponse(std::string_view content_type, BodyProducer producer, int status = kOk);

// A reply whose body could not be made, such as a value that did not encode: it fails with `error`
// as it is sent, and so is answered as an early failure of a streamed reply is, by the route's own
// error mapping (`on_failure`), never as a success.
Response FailedResponse(Error error);

// `body` as `content_type`, or FailedResponse() of its error.
Response EncodedResponse(std::string_view content_type, Result<std::string> body, int status = kOk);

// Runs a streamed reply's producer into `body`, so that middleware may read or rewrite the body;
// `length` and `producer` are cleared. Fails when the producer fails, or writes more than `limit`.
Status CollectBody(Response& response, size_t limit);

// Called on the connection's own thread, so it may block for as long as it needs.
using Handler = std::function<Result<Response>(Request& request)>;

// Stands before a handler, and may change the request, change the outcome or answer by itself.
using Middleware = std::function<Result<Response>(Request& request, const Handler& next)>;

// `handler` behind `middleware`.
Handler Wrap(Middleware middleware, Handler handler);

// Answers the errors and exceptions of the handlers behind it, and the early failures of their
// streamed replies, with what `mapper` makes of them.
Middleware MapErrors(ErrorMapper mapper);

}  // namespace velmor::http
