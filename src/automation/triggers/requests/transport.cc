#include "automation/triggers/requests/transport.h"

#include "automation/web/request.h"
#include "base/task.h"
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

Status ExchangeWith(const Context& context, const web::Request& request) {
  http::StreamedReply streamed = TRY(web::Send(context, request), "failed to do");
  if (streamed.IsSuccess()) {
    TRY(Discard(*streamed.body), "failed to read body");
    return {};
  }
  const std::string body = TRY(ReadUpTo(*streamed.body, kErrorReplyLimit), "failed to read body");
  return Errorf("error response {}: {}", streamed.StatusText(), body);
}

}  // namespace

Transport EachOnItsOwnThread(Exchange exchange) {
  return [exchange = std::move(exchange)](const Context& context,
                                          std::span<const EncodedRequest> requests,
                                          const OutcomeTaker& take) {
    if (requests.empty()) return;
    TaskGroup others(context);
    for (size_t position = 1; position < requests.size(); ++position) {
      const auto send = [&, position](const Context& sending) {
        take(position, exchange(sending, requests[position]));
      };
      // With no thread to be had, this one does the work.
      if (!others.Spawn(send)) send(context);
    }
    take(0, exchange(context, requests[0]));
    others.Wait().Ignore();  // The tasks tell their own outcomes.
  };
}

Transport BusTransport(bus::Client& client) {
  return [&client](const Context& context, std::span<const EncodedRequest> requests,
                   const OutcomeTaker& take) {
    std::vector<bus::Outgoing> messages;
    messages.reserve(requests.size());
    for (const EncodedRequest& request : requests) {
      messages.push_back({.topic = kActionTopic, .body = request.body});
    }
    client.RequestAll(context, messages, [&take](size_t position, Result<bus::Reply> reply) {
      const Status outcome = reply ? reply->Outcome() : Status(reply.error());
      take(position, outcome ? Status() : Status(outcome.error().Wrap("failed to do")));
    });
  };
}

Result<Exchange> HttpsTransport(log::Logger logger, const std::vector<std::string>& servers,
                                Duration timeout) {
  if (servers.empty()) return Error("no action servers");

  std::vector<web::Request> blanks;
  for (const std::string& server : servers) blanks.push_back(RequestTo(server, timeout));

  return Exchange([logger = std::move(logger), blanks = std::move(blanks)](
                      const Context& context, const EncodedRequest& request) -> Status {
    web::Request filled = blanks[request.number % blanks.size()];
    filled.body = request.body;
    TRY(ExchangeWith(context, filled));
    logger.Info("action executed: {}", Quote(request.action));
    return {};
  });
}

}  // namespace velmor::triggers
