#include "automation/triggers/requests/transport.h"

#include "automation/web/request.h"
#include "base/text.h"
#include "platform/bus/client.h"

namespace velmor::triggers {
namespace {

constexpr std::string_view kActionTopic = "/doverin/action";

// What is told of an error reply. More would not reach the log, which cuts its entries at 16 KiB.
constexpr size_t kErrorReplyLimit = 64 << 10;

// All of the request to one server but its body. A reply holds the action's output, which may be
// of any size: only the reply of a failure is kept, and only that is bounded.
web::Request RequestTo(const std::string& server, Duration timeout) {
  const std::string url = fmt::format("{}/action", TrimSuffix(server, "/"));
  return {.method = "GET",
          .url = url,
          .headers = {{"Content-Type", "application/json"}},
          .trust = web::TrustFor(url),
          .timeout = timeout,
          .reply_limit = http::kStreamedReplyLimit};
}

Status Exchange(const Context& context, const web::Request& request) {
  http::StreamedReply streamed = TRY(web::Send(context, request), "failed to do");
  if (streamed.IsSuccess()) {
    TRY(Discard(*streamed.body), "failed to read body");
    return {};
  }
  const std::string body = TRY(ReadUpTo(*streamed.body, kErrorReplyLimit), "failed to read body");
  return Errorf("error response {}: {}", streamed.StatusText(), body);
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
