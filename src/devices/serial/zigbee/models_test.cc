/*
 * Checks the model table and the light scales through the public functions alone, with
 * real-looking model names and values at and beyond the ends of the percentage range.
 */
#include "devices/serial/zigbee/models.h"

#include "support/expect.h"

namespace velmor::zigbee {
namespace {

TEST(ModelsTest, MatchesPrefixesWhateverTheirBlanksAndCase) {
  const struct {
    std::string_view name;
    std::string_view prefix;
    bool is_light;
  } cases[] = {{"TRADFRI bulb E27 WS opal 980lm", "tradfri bulb", true},
               {"TRADFRI control outlet", "tradfri control outlet", false},
               {"VelmorLight 2", "velmor light", true},
               {"LUMI.WEATHER", "lumi.weather", false},
               {"lumi.sensor_magnet.aq2", "lumi.sensor_magnet", false},
               {"velmor-light", "", false},
               {"lumi", "", false}};
  for (const auto& [name, prefix, is_light] : cases) {
    const Model* model = FindModel(name);
    EXPECT_EQ(model != nullptr ? model->prefix : "", prefix) << name;
    EXPECT_EQ(IsVelmorLight(name), is_light) << name;
  }
}

TEST(ModelsTest, ScalesColoursAndBrightnessForEachKindOfLight) {
  EXPECT_EQ(LightColor("Blue", "velmor.light"), 170);
  EXPECT_EQ(LightColor("BLUE", "velmor light"), 239);
  EXPECT_EQ(LightColor("purple", "velmor light"), 0);
  EXPECT_EQ(LightBrightness(33, "velmor.light"), 16);
  // 254 * 0.33 is 83.82, so this fails if the level is ever rounded up.
  EXPECT_EQ(LightBrightness(33, "tradfri bulb"), 83);
  EXPECT_EQ(LightBrightness(150, "tradfri bulb"), 254);
  EXPECT_EQ(LightBrightness(101, "velmor.light"), 50);
  EXPECT_EQ(LightBrightness(-1, "tradfri bulb"), 0);
}

}  // namespace
}  // namespace velmor::zigbee
