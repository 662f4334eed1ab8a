/*
 * Lists the devices behind a class's route, narrows them to those that "DeviceId" names, and posts
 * JSON to the routes below each one. ReadDevices() joins these steps: SelectDevices() asks for the
 * list anew on every call, and each identifier it gives becomes a DeviceClient for `read`. A post
 * hands back its reply unjudged, and ActionOutput() looks only at the body, so a caller that cares
 * for the status has to check it in between.
 */
#include "automation/managers/serial_devices.h"

#include "base/text.h"
#include "base/utf8.h"
#include "net/path_segment.h"

namespace velmor::managers {
namespace {

struct ActionRequest {
  std::string name;
  Value arguments;

  static constexpr auto kFields =
      Fields(Field("Name", &ActionRequest::name), Field("Args", &ActionRequest::arguments));
};

struct ActionReply {
  Value output;

  static constexpr auto kFields = Fields(Field("Output", &ActionReply::output));
};

std::string WantedDevices(const action::Helper& helper) {
  return helper.GetProperties().GetStringDefault("DeviceId");
}

Result<std::vector<std::string>> ListDevices(const Context& context, const DeviceClass& devices) {
  // A refusal may carry a list as well; it is never taken for the devices.
  const http::Reply reply = TRY(
      FetchSuccess(context, NewRequest(installation::kSerialPortManager, "GET", devices.route)));
  const auto listed = TRY(json::DecodeFirst<std::vector<EndDevice>>(reply.body));

  // A device listed without an identifier, such as one still joining, has no routes of its own.
  std::vector<std::string> ids;
  for (const EndDevice& device : listed) {
    if (TrimSpace(device.device_id).empty()) continue;
    if (devices.is_member == nullptr || devices.is_member(device)) ids.push_back(device.device_id);
  }
  return ids;
}

}  // namespace

Result<std::vector<std::string>> SelectDevices(const action::Helper& helper,
                                               const DeviceClass& devices) {
  std::vector<std::string> present = TRY(ListDevices(helper.GetContext(), devices));
  if (present.empty()) return Errorf("no {} found", devices.label);

  const std::string wanted = WantedDevices(helper);
  if (wanted.empty()) return present;

  std::vector<std::string> selected;
  // The names lead and the devices follow, which keeps the property's order and repeats: with "a"
  // and "b" present, "B, a,B" gives b, a, b, spelled as the list spells them. A name without a
  // device is passed over as long as another one matches.
  for (const std::string& piece : Split(wanted, ",")) {
    for (const std::string& id : present) {
      if (utf8::EqualFold(id, TrimSpace(piece))) selected.push_back(id);
    }
  }
  if (selected.empty()) return Errorf("no {} match {}", devices.label, wanted);
  return selected;
}

Result<http::Reply> DeviceClient::RunAction(std::string_view name, const Value& arguments) const {
  return Post("action", ActionRequest{std::string(name), arguments});
}

Result<http::Reply> DeviceClient::PostJson(std::string_view operation, std::string body) const {
  const std::string segment = TRY(net::EscapeIdentifier(id_));
  web::Request request = NewJsonRequest(installation::kSerialPortManager, "POST",
                                        Join({devices_.route, segment, operation}, "/"));
  request.body = std::move(body);
  // Holds for requests to one device; the listing in ListDevices() does not use it.
  request.timeout = devices_.timeout;
  return web::Fetch(context_, request);
}

Result<Value> ActionOutput(const http::Reply& reply, Value::Kind expected) {
  Value output = TRY(json::DecodeFirst<ActionReply>(reply.body), "failed to decode result").output;
  if (output.GetKind() != expected) {
    return Errorf("unexpected output ({}){}", output.TypeName(), output);
  }
  return output;
}

action::Outcome ReadDevices(const action::Helper& helper, const DeviceClass& devices,
                            const std::function<Result<Value>(const DeviceClient& device)>& read) {
  List readings;
  for (const std::string& id : TRY(SelectDevices(helper, devices))) {
    readings.push_back(TRY(read(DeviceClient(helper.GetContext(), devices, id))));
  }
  // One reading alone is not enough: with an empty "DeviceId" a single device still gives a list
  // of one, so the payload's shape does not hang on how many are present. "a,a" selects twice and
  // gives a list of two.
  const bool is_single = readings.size() == 1 && !WantedDevices(helper).empty();
  return action::NewPayload(is_single ? readings.front() : Value(std::move(readings)));
}

}  // namespace velmor::managers
