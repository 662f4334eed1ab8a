/*
 * Switches plugs and sets lights. Both actions read their properties first, so a bad one fails the
 * run before a device is touched, and then post the same setting to each device that
 * managers::SelectDevices returns. An error reply from one device does not end the loop; the first
 * such error is kept and returned afterwards.
 */
#include "automation/components/serial_devices/serial_devices.h"
#include "automation/managers/serial_devices.h"
#include "base/text.h"
#include "base/utf8.h"

namespace velmor::action {
namespace {

// The model name is lowered first, so the parts looked for must be written in lower case.
bool IsPlug(const managers::EndDevice& device) {
  const std::string model = utf8::ToLower(device.model_name);
  return Contains(model, "lumi.plug") || Contains(model, "tradfri control outlet");
}

constexpr managers::DeviceClass kPlugs{
    .route = "zigbee/dongles/-/devices", .label = "aqara smart plug", .is_member = IsPlug};
constexpr managers::DeviceClass kLights{.route = "zigbee/lights", .label = "velmor light"};

struct PlugSetting {
  bool on = false;

  static constexpr auto kFields = Fields(Field("On", &PlugSetting::on));
};

struct LightSetting {
  bool on = false;
  std::string color;
  int64_t brightness = 0;

  static constexpr auto kFields =
      Fields(Field("On", &LightSetting::on), Field("Color", &LightSetting::color),
             Field("Brightness", &LightSetting::brightness));
};

Status CheckAccepted(const http::Reply& reply) {
  if (reply.IsSuccess()) return {};
  // Without an error text in the reply, its raw body is reported.
  return managers::ErrorResponse(reply, managers::ErrorText(reply).value_or(reply.body));
}

Status SetLight(const managers::DeviceClient& light, const LightSetting& setting) {
  return CheckAccepted(TRY(light.Post("set", setting)));
}

}  // namespace

Outcome AqaraSmartPlug(Helper& helper, Payload& input) {
  const PlugSetting setting{TRY(helper.GetProperties().GetBoolRequired("On"))};

  // A plug that refuses does not keep the others from being switched.
  Status first_refusal;
  for (const std::string& id : TRY(managers::SelectDevices(helper, kPlugs))) {
    const managers::DeviceClient plug(helper.GetContext(), kPlugs, id);
    const http::Reply reply = TRY(plug.Post("set", setting));
    // A Status is true while it holds no error, so only a success is replaced: replies of 200, 500
    // and 404 leave the 500 to be reported.
    if (first_refusal) first_refusal = CheckAccepted(reply);
  }
  TRY(first_refusal);
  return NewPayload(input.GetPayload());
}

Outcome VelmorLight(Helper& helper, Payload& input) {
  const Properties& properties = helper.GetProperties();
  LightSetting setting;
  setting.on = TRY(properties.GetBoolRequired("On"));
  setting.color =
      TRY(properties.GetStringRequired("Color", In({"red", "yellow", "green", "blue"})));
  setting.brightness = TRY(properties.GetIntRequired("Brightness", Range(0, 100)));

  // A light that fails does not keep the others from being set, and then fails the run.
  Status first_failure;
  for (const std::string& id : TRY(managers::SelectDevices(helper, kLights))) {
    // SetLight folds a failed post and an error reply into one Status, so both are logged and
    // passed over alike.
    const Status outcome = SetLight({helper.GetContext(), kLights, id}, setting);
    if (outcome) continue;
    helper.Log().Warn("failed to set light {}: {}", id, outcome.error());
    if (first_failure) first_failure = outcome;
  }
  TRY(first_failure);
  return NewPayload(input.GetPayload());
}

}  // namespace velmor::action
