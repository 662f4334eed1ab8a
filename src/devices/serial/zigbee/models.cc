/*
 * Picks out what a device needs from its model name by matching the name against a fixed table of
 * prefixes, and turns colour names and percentages into the numbers that a light takes.
 * FindModel() walks the table, and IsVelmorLight() judges by the row that it finds. The laser and
 * matrix checks and the two scale functions test a single prefix instead. All of them match
 * through ModelNameHasPrefix(), so they agree on which spellings count as the same model.
 */
#include "devices/serial/zigbee/models.h"

#include <algorithm>

#include "base/numbers.h"
#include "base/text.h"
#include "devices/serial/zigbee/extensions/co2.h"
#include "devices/serial/zigbee/extensions/distance.h"
#include "devices/serial/zigbee/extensions/matrix.h"

namespace velmor::zigbee {
namespace {

// Shared by the table row and the check for this model, so that the two cannot drift apart.
constexpr std::string_view kLaser = "velmor laser";
constexpr std::string_view kMatrix = "velmor matrix";
constexpr std::string_view kDottedLight = "velmor.light";  // It has scales of its own.

// IsVelmorLight() compares with this value, so giving it to a row also makes that model a light to
// the callers of that function.
constexpr std::string_view kLightProperty = "VelmorLight";
constexpr std::string_view kPlugProperty = "AqaraSmartPlug";

constexpr const char* kKindTemperature = "f89179b7-3604-49f5-a124-d48e408fa4f0";
constexpr const char* kKindHumidity = "de2d6001-c213-4849-9911-f24fbc914329";

// No prefix begins with another, so the order does not matter.
const std::vector<Model>& Models() {
  // Built on the first call and not changed afterwards, so the pointers that FindModel() hands out
  // stay valid and can be shared between threads.
  static const std::vector<Model> kModels = {
      {.prefix = "lumi.weather",
       .data_kinds = {"24ce6d4d-ff08-46b5-ab6c-d8fdd50eea94",
                      "4723d025-a1f2-431c-8e75-a9ba350ceae5",
                      "4666e702-44ae-44fe-9d80-2ab4f1691e92", kKindTemperature, kKindHumidity}},
      {.prefix = "lumi.sensor_magnet", .data_kinds = {"927fa2a1-1fcc-4ea3-9b39-8c9e7263de0d"}},
      {.prefix = "lumi.remote.b1", .data_kinds = {"e2233655-dadc-45f0-a4f0-5ac31b3874f3"}},
      {.prefix = "lumi.remote.b2", .data_kinds = {"a67dcc72-4561-48df-b5c8-f713b69a85d3"}},
      // The last id has one digit too many; stored bindings refer to it as it is.
      {.prefix = "lumi.vibration",
       .data_kinds = {"62d5df1a-8a78-4e66-9009-5562b1cd2915",
                      "16d52377-4687-473c-92a5-ba996576958a",
                      "5c2c6871-b53e-4512-9b10-3e63a6878f51",
                      "a957a738-fdea-4114-ba0d-12cd143140301"}},
      {.prefix = "lumi.sensor_motion", .data_kinds = {"fafd5c5c-6415-4def-83d3-986913546c67"}},
      {.prefix = "lumi.sensor_wleak.aq1", .data_kinds = {"95de850d-6776-4198-aef0-a81e5a9c51a1"}},
      {.prefix = "lumi.plug", .base_property = kPlugProperty},
      {.prefix = "velmor co2",
       .data_kinds = {"7e87a819-135e-40d3-9d5f-c0330f38ec4e"},
       .new_extension = NewCo2Extension},
      {.prefix = kLaser,
       .data_kinds = {"2eb31d2c-d2c1-4314-8f11-6645bae34d99"},
       .new_extension = NewDistanceExtension},
      {.prefix = kMatrix, .base_property = "VelmorMatrix", .new_extension = NewMatrixExtension},
      {.prefix = "velmor light", .base_property = kLightProperty},
      {.prefix = kDottedLight, .base_property = kLightProperty},
      {.prefix = "velmor.multi.sensor",
       .data_kinds = {kKindTemperature, "3477a829-7044-4fb5-9e4e-d32bbc917b78",
                      "95c0a4e8-6d78-4c58-8fbd-e927468d826e",
                      "9ca84348-2654-428d-91f7-9e12e88eb9ec",
                      "f01b603c-ce5e-4ec9-a145-bc7371196388"}},
      {.prefix = "ts0201", .data_kinds = {kKindTemperature, kKindHumidity}},
      {.prefix = "rmb29_00.00.05.10tc", .data_kinds = {"5b3bae75-30ff-4d6e-b459-976b4c092eaf"}},
      {.prefix = "tradfri control outlet", .base_property = kPlugProperty},
      {.prefix = "tradfri bulb", .base_property = kLightProperty},
  };
  return kModels;
}

// The two scales differ by no single factor: green goes from 85 to 128, but blue from 170 to 239.
// A new colour therefore needs both numbers.
struct NamedHue {
  std::string_view name;
  uint8_t of_dotted_light;
  uint8_t of_other_lights;
};

constexpr NamedHue kHues[] = {
    {"red", 0, 0}, {"blue", 170, 239}, {"green", 85, 128}, {"yellow", 43, 69}};

constexpr int kFullLevel = 254;
constexpr int kFullLevelOfDottedLight = 50;

}  // namespace

// Only blanks are dropped, from both sides: "VelmorLight 2" becomes "VelmorLight2" and matches
// "velmor light", while dots and hyphens still count, so "velmor-light" does not.
bool ModelNameHasPrefix(std::string_view model_name, std::string_view prefix) {
  return StartsWithIgnoreCase(ReplaceAll(model_name, " ", ""), ReplaceAll(prefix, " ", ""));
}

const Model* FindModel(std::string_view model_name) {
  for (const Model& model : Models()) {
    if (ModelNameHasPrefix(model_name, model.prefix)) return &model;
  }
  return nullptr;
}

// Goes by the base property and not by the name, so "tradfri bulb" counts as a light here too.
bool IsVelmorLight(std::string_view model_name) {
  const Model* model = FindModel(model_name);
  return model != nullptr && model->base_property == kLightProperty;
}

bool IsVelmorLaser(std::string_view model_name) { return ModelNameHasPrefix(model_name, kLaser); }

bool IsVelmorMatrix(std::string_view model_name) { return ModelNameHasPrefix(model_name, kMatrix); }

uint8_t LightColor(std::string_view color_name, std::string_view model_name) {
  for (const NamedHue& hue : kHues) {
    if (!EqualsIgnoreCase(color_name, hue.name)) continue;
    // Any model without the dotted prefix gets the other scale, even one that is not in the table.
    return ModelNameHasPrefix(model_name, kDottedLight) ? hue.of_dotted_light : hue.of_other_lights;
  }
  return 0;
}

int LightBrightness(int percent, std::string_view model_name) {
  const bool dotted = ModelNameHasPrefix(model_name, kDottedLight);
  const int full = dotted ? kFullLevelOfDottedLight : kFullLevel;
  // Dividing by 100.0 keeps the fraction, which integer division would turn into 0 below 100
  // percent. The product is then cut, not rounded: 33 percent gives 16.5 and so 16 of 50, or 83.82
  // and so 83 of 254.
  return TruncateOrLowest<int>(full * (std::clamp(percent, 0, 100) / 100.0));
}

}  // namespace velmor::zigbee
