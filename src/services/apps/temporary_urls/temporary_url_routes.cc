#include "services/apps/temporary_urls/temporary_url_routes.h"

#include "net/http/files.h"
#include "platform/guard/secret_checks.h"
#include "platform/log/secrets.h"
#include "platform/rest/replies.h"
#include "value/json.h"

namespace velmor::apps {
namespace {

// The cast component takes the whole body as the URL, and the parameter's name is "chatset" on
// purpose: clients have always been sent it so.
constexpr std::string_view kUrlContentType = "text/plain; chatset=utf-8";

// A request is a few names and times.
constexpr size_t kMaxRequestSize = 1 << 20;

Result<http::Response> Create(http::Request& request, TemporaryUrls& urls,
                              const std::string& service_url, const log::Logger& logger) {
  logger.Info("receive CreateTempURL");
  const Result<std::string> body = request.ReadBody();
  if (!body) return http::PlainErrorResponse(body.error().Text(), http::StatusOf(body.error()));
  Result<Value> decoded = DecodeBody<Value>(request, *body);
  if (decoded && !decoded->IsObject()) decoded = Error("the body is not a JSON object");
  if (!decoded) {
    return http::PlainErrorResponse(decoded.error().Text(),
                                    http::StatusOf(decoded.error(), http::kBadRequest));
  }

  Result<TemporaryUrl> entry = ReadTemporaryUrlRequest(*decoded);
  if (!entry) return http::PlainErrorResponse(entry.error().Text(), http::kBadRequest);
  const std::string id = urls.Add(std::move(*entry), Time::Now());
  // The service URL ends with a "/".
  return http::ContentResponse(
      kUrlContentType, fmt::format("{}{}{}", service_url, log::kTemporaryUrlPath.substr(1), id));
}

Result<http::Response> Delete(http::Request& request, TemporaryUrls& urls,
                              const log::Logger& logger) {
  logger.Info("receive DeleteTempURL");
  if (const Status removed = urls.Remove(request.Variable("id"), Time::Now()); !removed) {
    logger.Error("{}", removed.error());
    return JsonErrorResponse(removed.error(), http::kBadRequest);
  }
  return http::EmptyResponse();
}

}  // namespace

void AddTemporaryUrlRoutes(http::Router& router, TemporaryUrls& urls, std::string service_url,
                           const log::Logger& logger) {
  router.WithBodyLimit(kMaxRequestSize)
      .Post("/ferrodin/tempurls",
            [&urls, service_url = std::move(service_url), logger](http::Request& request) {
              return Create(request, urls, service_url, logger);
            });
  router.Delete("/ferrodin/tempurls/{id}",
                [&urls, logger](http::Request& request) { return Delete(request, urls, logger); });
}

http::Response ServeTemporaryUrl(http::Request& request, std::string_view id, TemporaryUrls& urls) {
  // The identifier is the URL's only secret: a client that keeps asking for ones that serve
  // nothing is slowed.
  const Result<bool> found =
      guard::ProcessSecretChecks().Check(request.GetContext(), request.ClientAddress(), {},
                                         guard::Cost::kCheap, [&] { return urls.Has(id); });
  if (!found.value_or(false)) return http::NotFoundResponse();
  const std::optional<std::string> file = urls.Use(id, Time::Now());
  if (!file || file->empty()) return http::NotFoundResponse();
  return http::FileResponse(request, *file);
}

}  // namespace velmor::apps
