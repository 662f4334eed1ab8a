#include "services/logs/api/management_server.h"

#include "net/http/router.h"
#include "net/url.h"
#include "services/logs/api/openapi.h"
#include "services/logs/api/replies.h"

namespace velmor::logs {
namespace {

constexpr Duration kShutdownGrace = 5s;

Result<http::Response> AnswerNotFound(const http::Request& request) {
  const ErrorResponse body{.status_code = http::kNotFound,
                           .message = "The requested resource was not found",
                           .path = net::EscapeWrittenPath(request.RawPath())};
  return http::ContentResponse("application/json", TRY(EncodeForHtml(body)), http::kNotFound);
}

}  // namespace

ManagementServer::ManagementServer(std::span<const Route> routes, LogRouter& log_router,
                                   bool development)
    : logger_(Logger::ForApp(log_router)),
      hosting_logger_(Logger::ForHosting(log_router, "Server")),
      development_(development),
      server_(MakeRouter(routes),
              {.report = [this](const Error& error) { ReportUnhandled(error); }}) {}

Status ManagementServer::Start(const ServerConfigOptions& options) {
  const std::string address = options.network_address.ToString();
  const std::string port = std::to_string(options.network_port);
  logger_.With("address", address)
      .With("port", port)
      .Info(fmt::format("Starting HTTP Management  server on {}:{}", address, port));
  logger_.Info("HTTP server started");

  const Result<uint16_t> listening = server_.Listen(options.ListenAddress());
  if (!listening) {
    logger_.Error("Error running Management Server", listening.error());
    return listening.error();
  }
  serving_ = true;
  hosting_logger_.Info("Listening on http://" + options.ListenAddress());
  return {};
}

void ManagementServer::Stop() {
  if (!serving_) return;

  const Status finished = server_.Shutdown(Context().WithTimeout(kShutdownGrace));
  if (!finished) hosting_logger_.Info("Requests were broken off", finished.error());
  logger_.Info("HTTP server stopped");
}

http::Handler ManagementServer::MakeRouter(std::span<const Route> routes) const {
  http::Router router({.ignore_case = true,
                       .ignore_trailing_slash = true,
                       .match_raw_path = true,
                       .list_allowed_methods = true,
                       .not_found = AnswerNotFound});
  router.Use(http::MapErrors([this](const Error& error) { return AnswerFailure(error); }));

  for (const Route& route : routes) router.Add({route.method}, route.path, route.endpoint.handler);
  if (development_) {
    router.Get("/openapi/v1.json",
               [document = DescribeApi(routes)](http::Request&) { return JsonReply(document); });
  }
  return router;
}

http::Response ManagementServer::AnswerFailure(const Error& error) const {
  if (error.Is(kErrUnreadableParameter)) return http::EmptyResponse(http::kBadRequest);

  const bool is_missing = error.Is(kErrMissingParameter);
  if (is_missing && !development_) {
    hosting_logger_.With("EventId", "4")
        .With("EventName", "RequiredParameterNotProvided")
        .Debug(error.Text());
    return http::EmptyResponse(http::kBadRequest);
  }

  // What the server or the router marked, such as a body past its bound, is the client's doing and
  // keeps its status.
  if (const int marked = http::StatusOf(error, 0); marked != 0 && !is_missing) {
    return development_ ? http::PlainErrorResponse(error.Text(), marked)
                        : http::EmptyResponse(marked);
  }

  ReportUnhandled(error);
  const int status = is_missing ? http::kBadRequest : http::kInternalServerError;
  return development_ ? http::PlainErrorResponse(error.Text(), status)
                      : http::EmptyResponse(status);
}

void ManagementServer::ReportUnhandled(const Error& error) const {
  logger_.Error("Unhandled exception in Management Server", error);
  hosting_logger_.Error("A request ended with a failure", error);
}

}  // namespace velmor::logs
