#include "tools/cast/device.h"

#include <algorithm>

#include "net/tls.h"
#include "tools/cast/message.h"
#include "value/json.h"

namespace velmor::cast {
namespace {

constexpr char kSender[] = "sender-0";
constexpr std::string_view kPlatform = "receiver-0";

constexpr std::string_view kConnectionChannel = "urn:x-cast:com.google.cast.tp.connection";
constexpr std::string_view kHeartbeatChannel = "urn:x-cast:com.google.cast.tp.heartbeat";
constexpr std::string_view kReceiverChannel = "urn:x-cast:com.google.cast.receiver";
constexpr std::string_view kMediaChannel = "urn:x-cast:com.google.cast.media";
constexpr std::string_view kVideoSiteChannel = "urn:x-cast:com.google.youtube.mdx";

constexpr std::string_view kRefusals[] = {"LAUNCH_ERROR", "LOAD_FAILED", "INVALID_REQUEST"};

struct Application {
  std::string id;
  std::string transport_id;

  static constexpr auto kFields =
      Fields(Field("appId", &Application::id), Field("transportId", &Application::transport_id));
};

struct ReceiverStatus {
  std::vector<Application> applications;

  static constexpr auto kFields = Fields(Field("applications", &ReceiverStatus::applications));
};

}  // namespace

struct Device::Answer {
  std::string type;
  int64_t request_id = 0;
  std::string reason;
  // What these hold depends on the type.
  Value status;
  Value data;

  static constexpr auto kFields =
      Fields(Field("type", &Answer::type), Field("requestId", &Answer::request_id),
             Field("reason", &Answer::reason), Field("status", &Answer::status),
             Field("data", &Answer::data));
};

Result<Device> Device::Connect(const Context& context, std::string_view address,
                               Duration answer_timeout) {
  const net::TlsContext tls = TRY(net::TlsContext::ForClient({.verify = false}));
  auto stream = TRY(net::Dial(context, address, {.tls = tls}));
  Device device(std::move(stream), answer_timeout);
  TRY(device.Send(kPlatform, kConnectionChannel, {{"type", "CONNECT"}}));
  return device;
}

Status Device::Launch(std::string_view application_id) {
  const Answer answer =
      TRY(Request(kPlatform, kReceiverChannel, {{"type", "LAUNCH"}, {"appId", application_id}}));
  const auto status = TRY(FromValue<ReceiverStatus>(answer.status));
  const auto running = std::ranges::find(status.applications, application_id, &Application::id);
  if (running == status.applications.end()) return Error("the application is not running");

  application_ = running->transport_id;
  return Send(application_, kConnectionChannel, {{"type", "CONNECT"}});
}

Status Device::Load(std::string_view url, std::string_view content_type) {
  const Object media = {
      {"contentId", url}, {"contentType", content_type}, {"streamType", "BUFFERED"}};
  TRY(Request(application_, kMediaChannel,
              {{"type", "LOAD"}, {"media", media}, {"autoplay", true}}));
  return {};
}

Result<std::string> Device::GetScreenId() {
  TRY(Send(application_, kVideoSiteChannel, {{"type", "getMdxSessionStatus"}}));
  const Answer session = TRY(Await([](const Answer& answer) {
    return answer.type == "mdxSessionStatus" && answer.data["screenId"].IsText();
  }));
  return *session.data["screenId"].IfText();
}

Status Device::Send(std::string_view destination, std::string_view channel, const Object& payload) {
  const std::string text = TRY(json::Encode(payload, {.escape_html = false}));
  stream_->SetWriteDeadline(DeadlineAfter(answer_timeout_));
  return stream_->Write(
      EncodeMessage({kSender, std::string(destination), std::string(channel), text}));
}

Result<Device::Answer> Device::Request(std::string_view destination, std::string_view channel,
                                       Object payload) {
  payload["requestId"] = ++last_request_id_;
  TRY(Send(destination, channel, payload));
  Answer answer =
      TRY(Await([&](const Answer& next) { return next.request_id == last_request_id_; }));
  if (std::ranges::count(kRefusals, answer.type) == 0) return answer;
  return Errorf("the device answered {}{}{}", answer.type, answer.reason.empty() ? "" : ": ",
                answer.reason);
}

// Devices also report of their own accord, and hang up on a sender that ignores their heartbeat.
Result<Device::Answer> Device::Await(const std::function<bool(const Answer&)>& wanted) {
  const Deadline deadline = DeadlineAfter(answer_timeout_);
  stream_->SetReadDeadline(deadline);
  while (std::chrono::steady_clock::now() < deadline) {
    Result<Message> received = ReadMessage(*stream_);
    if (received.Is(kErrDeadlineExceeded)) break;
    const Message message = TRY(std::move(received));

    Result<Answer> answer = json::Decode<Answer>(message.payload);
    if (!answer) continue;
    if (answer->type == "PING") TRY(Send(message.source, kHeartbeatChannel, {{"type", "PONG"}}));
    if (wanted(*answer)) return answer;
  }
  return kErrNoAnswer;
}

}  // namespace velmor::cast
