#include "automation/triggers/requests/transport.h"

#include "automation/web/request.h"
#include "base/text.h"
#include "platform/bus/client.h"

namespace velmor::triggers {
namespace {

constexpr std::string_view kActionTopic = "/doverin/action";

// All of the request to one server but its body.
web::Request RequestTo(const std::string& server, Duration timeout) {
  const std::string url = fmt::format("{}/action", TrimSuffix(server, "/"));
  return {.method = "GET",
          .url = url,
          .headers = {{"Content-Type", "application/json"}},
          .trust = web::TrustFor(url),
          .timeout = timeout};
}

Status Exchange(const Context& context, const web::Request& request) {
  http::StreamedReply streamed = TRY(web::Send(context, request), "failed to do");
  const http::Reply reply = TRY(std::move(streamed).Collect(), "failed to read body");
  if (!reply.IsSuccess()) return Errorf("error response {}: {}", reply.StatusText(), reply.body);
  return {};
}

}  // namespace

Transport BusTransport(bus::Client& client) {
  return [&client](const Context& context, const EncodedRequest& request) -> Status {
    const bus::Reply reply =
        TRY(client.Request(context, {.topic = kActionTopic, .body = request.body}), "failed to do");
    TRY(reply.Outcome(), "failed to do");
    return {};
  };
}

Result<Transport> HttpsTransport(log::Logger logger, const std::vector<std::string>& servers,
                                 Duration timeout) {
  if (servers.empty()) return Error("no action servers");

  std::vector<web::Request> blanks;
  for (const std::string& server : servers) blanks.push_back(RequestTo(server, timeout));

  return Transport([logger = std::move(logger), blanks = std::move(blanks)](
                       const Context& context, const EncodedRequest& request) -> Status {
    web::Request filled = blanks[request.number % blanks.size()];
    filled.body = request.body;
    TRY(Exchange(context, filled));
    logger.Info("action executed: {}", Quote(request.action));
    return {};
  });
}

}  // namespace velmor::triggers
