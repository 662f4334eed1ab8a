#include "services/admin/web/request_log.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>

#include "base/clock.h"
#include "base/text.h"
#include "services/admin/logging/request_line.h"
#include "services/admin/logging/service_log.h"

namespace velmor::admin {
namespace {

constexpr std::array<std::string_view, 4> kQuietPaths = {
    "/api/getLoomixCoordinatorStatus", "/api/getInstallProgress", "/api/getAsyncAPIProgress",
    "/api/introspect"};

constexpr size_t kDumpLimit = 16 << 20;

}  // namespace

bool IsQuietPath(std::string_view path) {
  for (const std::string_view quiet : kQuietPaths) {
    if (path == quiet) return true;
  }
  return false;
}

http::Middleware RedirectToHttps(bool https_on) {
  return [https_on](http::Request& request, const http::Handler& next) -> Result<http::Response> {
    // An authority checks its challenges over plain HTTP, and follows no redirect to a port it
    // did not ask for ("Host: name:80" would be sent to "https://name:80").
    if (!https_on || request.secure || request.Path().starts_with(kAcmeChallengePrefix)) {
      return next(request);
    }
    http::Response response = http::EmptyResponse(http::kMovedPermanently);
    std::string target = request.Target();
    if (!target.starts_with('/')) target = request.RawPath();
    response.headers.Set("Location",
                         fmt::format("https://{}{}", request.headers.Get("Host"), target));
    return response;
  };
}

http::Middleware LogRequests(HttpsRegistry& registry) {
  return [&registry](http::Request& request, const http::Handler& next) -> Result<http::Response> {
    const Time start = Time::Now();
    const Duration started = Clock::System().Elapsed();
    std::string path = request.Path();
    if (!request.RawQuery().empty()) path += "?" + request.RawQuery();
    const bool quiet = IsQuietPath(request.Path());
    Result<http::Response> response = next(request);
    if (quiet) return response;

    RequestFacts facts{.start = start,
                       .client_address = request.ClientAddress(),
                       .method = request.method,
                       .path = std::move(path),
                       .errors = response ? std::string() : response.error().Text()};
    request.AfterReply(
        [facts = std::move(facts), started, &registry](const http::ReplySummary& summary) mutable {
          facts.status = summary.status;
          facts.latency = Clock::System().Elapsed() - started;
          ServiceLog()->Print(FormatRequestLine(facts));
          registry.ProcessShutdownRequest();
        });
    return response;
  };
}

http::Middleware RecoverFromFaults() {
  return [](http::Request& request, const http::Handler& next) -> Result<http::Response> {
    try {
      return next(request);
    } catch (const std::exception& fault) {
      WriteErrorReport(
          fmt::format("[Recovery] {} {}: {}", request.method, request.Path(), fault.what()));
      return http::EmptyResponse(http::kInternalServerError);
    }
  };
}

http::Middleware DumpRequestBodies() {
  return [](http::Request& request, const http::Handler& next) -> Result<http::Response> {
    if (IsQuietPath(request.Path())) return next(request);
    const std::string_view type = Cut(request.headers.Get("Content-Type"), ";").before;
    if (type != "application/json" && !type.starts_with("text/")) return next(request);
    // A body of unknown or great length is handed on unread rather than held in memory.
    const std::optional<uint64_t> length = request.ContentLength();
    if (!length || *length == 0 || *length > std::min(kDumpLimit, request.BodyLimit())) {
      return next(request);
    }

    // Read as a route reads it, so that it counts among the bodies that the server holds: many
    // clients at once would otherwise each have their body held here, past that room, before any
    // route or login has looked at them.
    std::string body = TRY(request.ReadBody());
    if (!body.empty()) ServiceLog()->Println({body});  // Its secrets are hidden there.
    request.ReplaceBody(std::move(body));
    return next(request);
  };
}

}  // namespace velmor::admin
