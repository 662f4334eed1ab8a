#include "services/logs/health/test_log.h"

#include "base/charset/byte_order_mark.h"
#include "base/text.h"
#include "base/uuid.h"
#include "net/udp.h"
#include "services/logs/api/replies.h"
#include "services/logs/files/line_reader.h"
#include "services/logs/ingestion/udp_service.h"
#include "services/logs/syslog/parser.h"
#include "services/logs/syslog/renderer.h"

namespace velmor::logs {
namespace {

constexpr std::string_view kTestSource = "TestSyslog";

// Far more than can be sent as a datagram, in any encoding.
constexpr size_t kMaxBodySize = 1 << 20;

Result<TestLogResult> SendBody(const TestSyslogger& tester, http::Request& request) {
  const std::string text = charset::DecodeByByteOrderMark(TRY(request.ReadBody(kMaxBodySize)));
  // A text without a priority still tests the ingestion, with an entry of defaults.
  return tester.SendTestLog(ParseSyslog(text).value_or(SyslogMessage()));
}

Result<http::Response> HandleTestSendLog(const TestSyslogger& tester, http::Request& request) {
  if (request.headers.Get("Content-Type") != "text/syslog" || request.ContentLength() == 0) {
    return Refusal("InvalidType", "TestSendLog request must have a content type of 'text/syslog'");
  }

  const Result<TestLogResult> result = SendBody(tester, request);
  if (result) return JsonReply(*result);

  // The body has always named another status than the reply has.
  const ErrorResponse refusal{
      .status_code = http::kInternalServerError,
      .message = "InvalidSyslogFormat",
      .detail = "Failed to parse an RFC5424 Syslog event from the supplied request body: " +
                result.error().Text()};
  return JsonReply(refusal, http::kBadRequest);
}

}  // namespace

Result<TestLogResult> TestSyslogger::SendTestLog(SyslogMessage entry) const {
  const Time now = Time::Now();
  TestLogResult result{.message_id = Uuid::TimeOrdered().ToString()};
  entry.header.message_id = result.message_id;
  entry.header.timestamp = now;
  entry.header.app_name = kTestSource;

  // A socket of its own: a shared one would fail this send for an earlier one that nobody took.
  const Context context;
  const net::UdpSocket client = TRY(net::UdpSocket::Connect(context, options_->OwnAddress()));
  TRY(client.Send(context, RenderSyslog(entry)));
  TRY(context.Sleep(options_->test_log_wait));

  const Result<bool> found = ContainsMessageId(Day::Of(now), result.message_id);
  if (!found) {
    Logger::ForApp(*router_).Error("Failed to find syslog by message id in test log file",
                                   found.error());
  }
  result.found = found.value_or(false);
  return result;
}

Result<bool> TestSyslogger::ContainsMessageId(const Day& day, std::string_view message_id) const {
  const std::string path = TRY(router_->FileOf(kSyslogLogger, kTestSource, day));
  const std::unique_ptr<LineReader> lines = TRY(LineReader::Open(path, Order::kDesc));
  while (true) {
    const std::optional<std::string_view> line = TRY(lines->Next());
    if (!line) return false;
    if (!Contains(*line, message_id)) continue;
    TRY(ParseSyslog(*line));
    return true;
  }
}

Endpoint TestLogEndpoint(TestSyslogger tester) {
  return {{{http::kOk, kJsonType}, {http::kBadRequest, kJsonType}},
          std::bind_front(HandleTestSendLog, tester)};
}

}  // namespace velmor::logs
