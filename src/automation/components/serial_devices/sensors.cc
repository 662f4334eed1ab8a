/*
 * Reads distance sensors and GPS receivers. Each action hands a device class and a reading
 * function to managers::ReadDevices. The reading function runs one action on the device client it
 * is given and turns the reply into a value or an error. For GPS, the properties are first turned
 * into a list of sentences to drop, so a bad property fails the run before a receiver is asked.
 */
#include "automation/components/serial_devices/serial_devices.h"
#include "automation/managers/serial_devices.h"
#include "base/text.h"

namespace velmor::action {
namespace {

constexpr managers::DeviceClass kDistanceSensors{
    .route = "types/vdistance", .label = "velmor distance", .timeout = 30s};
constexpr managers::DeviceClass kGpsReceivers{
    .route = "types/gps", .label = "gps device", .timeout = 30s};

Result<Value> MeasureDistance(const managers::DeviceClient& sensor) {
  const http::Reply reply = TRY(sensor.RunAction("SingleMeasure"));
  if (reply.IsSuccess()) return managers::ActionOutput(reply, Value::Kind::kDouble);
  // ErrorTextWithHint may yield no text; the raw body is then reported.
  return Error(managers::ErrorTextWithHint(reply).value_or("error response: " + reply.body));
}

// The parts of a receiver's record that the action has not asked for.
Result<TextList> UnwantedSentences(const Properties& properties) {
  const std::string fix = TRY(properties.GetStringRequired("RMCGGA", InIgnoreCase({"RMC", "GGA"})));
  // Exactly one of RMC and GGA is dropped. With "rmc", GSA true and VTG false, the list becomes
  // {GGA, VTG}.
  TextList unwanted = {EqualsIgnoreCase(fix, "RMC") ? "GGA" : "RMC"};
  for (const char* sentence : {"GSA", "VTG"}) {
    if (!TRY(properties.GetBoolRequired(sentence))) unwanted.emplace_back(sentence);
  }
  return unwanted;
}

Result<Value> ReadPosition(const managers::DeviceClient& receiver, const TextList& unwanted) {
  const http::Reply reply = TRY(receiver.RunAction("GetGPSData"));
  if (!reply.IsSuccess()) return managers::ErrorFromResponse(reply);

  Value record = TRY(managers::ActionOutput(reply, Value::Kind::kObject));
  for (const std::string& sentence : unwanted) record.MutableObject().erase(sentence);
  record.Set("DeviceId", receiver.Id());
  return record;
}

}  // namespace

Outcome VelmorDistance(Helper& helper, Payload& /*input*/) {
  return managers::ReadDevices(helper, kDistanceSensors, MeasureDistance);
}

Outcome Gps(Helper& helper, Payload& /*input*/) {
  const TextList unwanted = TRY(UnwantedSentences(helper.GetProperties()));
  return managers::ReadDevices(helper, kGpsReceivers, [&](const managers::DeviceClient& receiver) {
    return ReadPosition(receiver, unwanted);
  });
}

}  // namespace velmor::action
