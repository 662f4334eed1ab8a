/*
 * Makes the common kinds of reply and composes handlers with middleware. The text and error
 * replies all pass through ContentResponse(), while streamed ones carry a producer that runs only
 * after the handler has returned. A failure can therefore surface late, which is why
 * FailedResponse() and MapErrors() work through the producer and `on_failure`.
 */
#include "net/http/response.h"

#include "net/http/media_type.h"

namespace velmor::http {

Response EmptyResponse(int status) { return {.status = status}; }

Response ContentResponse(std::string_view content_type, std::string body, int status) {
  Response response{.status = status, .body = std::move(body)};
  response.headers.Add("Content-Type", content_type);
  return response;
}

Response TextResponse(std::string text, int status) {
  return ContentResponse(kPlainTextType, std::move(text), status);
}

Response PlainErrorResponse(std::string_view message, int status) {
  Response response = TextResponse(std::string(message) + "\n", status);
  response.headers.Add("X-Content-Type-Options", "nosniff");
  return response;
}

Response DefaultErrorResponse(const Error& error) {
  return PlainErrorResponse(error.Text(), StatusOf(error));
}

Response NotFoundResponse() { return PlainErrorResponse("404 page not found", kNotFound); }

namespace {

class CollectingWriter final : public BodyWriter {
 public:
  CollectingWriter(std::string& body, size_t limit) : body_(body), limit_(limit) {}

  Status Write(std::string_view data) override {
    // The body never grows past the limit, so the subtraction cannot wrap. With a limit of 10 and
    // 8 bytes held, 2 more fit, while 3 are refused whole.
    if (data.size() > limit_ - body_.size()) return Errorf("reply body over {} bytes", limit_);
    body_.append(data);
    return {};
  }
  Status Flush() override { return {}; }

 private:
  std::string& body_;
  size_t limit_;
};

}  // namespace

Status CollectBody(Response& response, size_t limit) {
  if (!response.producer) return {};
  std::string body;
  CollectingWriter writer(body, limit);
  const BodyProducer producer = std::move(response.producer);
  // A moved-from std::function is in an unspecified state, so it is cleared by hand; otherwise the
  // reply might still count as streamed.
  response.producer = nullptr;
  response.length.reset();
  TRY(producer(writer));
  response.body = std::move(body);
  return {};
}

Response StreamResponse(std::string_view content_type, BodyProducer producer, int status) {
  Response response = ContentResponse(content_type, {}, status);
  response.producer = std::move(producer);
  return response;
}

Response FailedResponse(Error error) {
  return {.status = kInternalServerError,
          .producer = [error = std::move(error)](BodyWriter&) -> Status { return error; }};
}

Response EncodedResponse(std::string_view content_type, Result<std::string> body, int status) {
  if (!body) return FailedResponse(std::move(body).error());
  return ContentResponse(content_type, std::move(*body), status);
}

Handler Wrap(Middleware middleware, Handler handler) {
  // The closure owns both parts. In Wrap(a, Wrap(b, h)) the call reaches a first, and b and h only
  // if a calls its `next`.
  return [middleware = std::move(middleware), handler = std::move(handler)](Request& request) {
    return middleware(request, handler);
  };
}

Middleware MapErrors(ErrorMapper mapper) {
  return [mapper = std::move(mapper)](Request& request, const Handler& next) -> Result<Response> {
    Result<Response> response = CatchExceptions([&] { return next(request); });
    if (!response) return mapper(response.error());
    // An `on_failure` that is already set stays, so the mapper nearest the handler wins. The reply
    // gets its own copy because the producer runs after this call has returned.
    if (response->producer && !response->on_failure) response->on_failure = mapper;
    return response;
  };
}

}  // namespace velmor::http
