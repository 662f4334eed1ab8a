#include "devices/analytics/data_kinds.h"

#include <gtest/gtest.h>

namespace velmor::analytics {
namespace {

TEST(DataKindsTest, EveryListedEventNameLeadsBackToItsKind) {
  int server_names = 0;
  int camera_names = 0;
  int taking_any = 0;
  for (const devices::DataKind& kind : DataKinds()) {
    const Value& first = kind.data_point["SupportedEventTypes"].At(0);
    if (first == Value("Any")) ++taking_any;
    for (const Value& name : kind.data_point["SupportedEventTypes"].Elements()) {
      if (*name.IfText() == "Any") continue;
      const bool camera = kind.device_type == "ipro";
      (camera ? camera_names : server_names)++;
      EXPECT_EQ(camera ? CameraEventType(*name.IfText()) : ServerEventType(*name.IfText()),
                kind.event_type)
          << *name.IfText();
      EXPECT_EQ(camera ? ServerEventType(*name.IfText()) : CameraEventType(*name.IfText()), 0);
    }
    EXPECT_EQ(EventTypeOf(kind.id), kind.event_type);
  }
  EXPECT_EQ(server_names, 43);
  EXPECT_EQ(camera_names, 12);
  EXPECT_EQ(taking_any, 7);  // All but the licence plates and the server's common kind.
  EXPECT_EQ(EventTypeOf("none"), 0);
  EXPECT_EQ(ServerEventType("Any"), 0);
}

TEST(DataKindsTest, NamesTheLayerOfAnEventThatNothingTook) {
  EXPECT_EQ(ServerLayerName("IOD", true), "IVAR Face Recognition");
  EXPECT_EQ(ServerLayerName("IOD", false), "IVAR Common");
  EXPECT_EQ(ServerLayerName("LPR", false), "IVAR Number Plate Recognition");
  EXPECT_EQ(ServerLayerName("VDC_CLEARED", false), "IVAR VDC");
  EXPECT_EQ(CameraLayerName("INTRUDER ALARM"), "iPRO AI Motion Detection");
  EXPECT_EQ(CameraLayerName("COMMON ALARM"), "iPRO Common");
}

}  // namespace
}  // namespace velmor::analytics
