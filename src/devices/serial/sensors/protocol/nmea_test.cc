/*
 * Feeds whole sentences to a Tracker and looks at what it publishes, both as fields and as encoded
 * JSON. Sentence() supplies the dollar sign and the right checksum, so a test that wants a bad
 * line has to write it out itself.
 */
#include "devices/serial/sensors/protocol/nmea.h"

#include <gmock/gmock.h>

#include "support/expect.h"
#include "value/json.h"

namespace velmor::nmea {
namespace {

std::string Sentence(std::string_view body) {
  int checksum = 0;
  for (const char byte : body) checksum ^= byte;
  return fmt::format("${}*{:02X}", body, checksum);
}

TEST(NmeaTest, ConvertsPositionsInExactDecimal) {
  EXPECT_EQ(ToDegrees("4916.45", "N"), 49.27417);
  EXPECT_EQ(ToDegrees("12311.12", "W"), -123.18533);
  EXPECT_EQ(ToDegrees("3500.0003", "S"), -35.00001);
  // Among these are a missing degree part, a missing point, letters, 60 minutes and more, and a
  // sign in either part. With "S" a value that got through would be negative, and none of them
  // comes to -1 degree.
  for (const std::string_view value : {"", "916.45", "4916450", "1.23456", "16.4500", "4x16.45",
                                       "4916.4x", "4960.00", "4975.50", "-4916.45", "49-6.45"}) {
    EXPECT_EQ(ToDegrees(value, "S"), -1) << value;
  }
}

TEST(NmeaTest, OnlySoundSentencesOfKnownTalkersCount) {
  // The HDOP, the age and the station are unreadable in three ways: "NaN", empty and a letter.
  const std::string fix = "GGA,120000,4916.45,N,12311.12,W,1,08,NaN,545.4,M,46.9,M,,x";
  Tracker tracker;
  for (const std::string& line :
       {Sentence("GL" + fix), "$GP" + fix + "*00", std::string("$"), Sentence("GPRMC,1,A,,,,,,,,,"),
        Sentence("GPVTG,1,T,,M,2,N,3,K")}) {
    EXPECT_FALSE(tracker.Update(line)) << line;
  }
  EXPECT_TRUE(tracker.Update(Sentence("GPGGA,too,short")));
  // Update() returns false for RMC and VTG even when they are stored, so it takes this comparison
  // to show that the short ones left no trace.
  EXPECT_EQ(MUST(ToValue(tracker.Latest())), MUST(ToValue(Gps())));

  EXPECT_TRUE(tracker.Update(Sentence("GN" + fix)));
  EXPECT_EQ(
      MUST(json::Encode(tracker.Latest().gga)),
      R"({"Utc":"120000","Latitude":"4916.45","LatitudeDir":"N","LatitudeDeg":49.27417,)"
      R"("Longitude":"12311.12","LongitudeDir":"W","LongitudeDeg":-123.18533,"FixQuality":1,)"
      R"("SatellitesInUse":8,"HDOP":-1,"Altitude":545.4,"Undulation":46.9,"Age":-1,"StnID":-1})");
}

TEST(NmeaTest, APlaceOffTheEarthIsNoPosition) {
  Tracker tracker;
  // The limits themselves pass. 0.01 minutes more make 180.00017 degrees, which is too far, and so
  // is the number of 120 digits.
  for (const auto& [latitude, longitude, latitude_degrees, longitude_degrees] :
       std::vector<std::tuple<std::string, std::string, double, double>>{
           {"9000.00", "18000.00", 90, -180},
           {"9100.00", "18000.01", -1, -1},
           {"8959.99", std::string(120, '9') + ".0", 89.99983, -1}}) {
    tracker.Update(
        Sentence(fmt::format("GPGGA,1,{},N,{},W,1,08,1,1,M,1,M,,", latitude, longitude)));
    EXPECT_EQ(tracker.Latest().gga.position.latitude_degrees, latitude_degrees) << latitude;
    EXPECT_EQ(tracker.Latest().gga.position.longitude_degrees, longitude_degrees) << longitude;
  }
}

TEST(NmeaTest, PublishesAGroupOfSatelliteListsAtTheNextOtherSentence) {
  Tracker tracker;
  // The empty slot ends the list before satellite 9. The second sentence fills all twelve slots
  // and adds a system id.
  tracker.Update(Sentence("GNGSA,A,3,04,05,,09,,,,,,,,,2.5,1.3,2.1"));
  tracker.Update(Sentence("GNGSA,A,3,1,2,3,4,5,6,7,8,9,10,11,12,1,2,3,4"));
  EXPECT_TRUE(MUST(ToValue(tracker.Latest()))["GSA"].IsNull());

  // GSV is not stored, yet it publishes the two lists. The GSA after it belongs to the next group
  // and must not appear.
  tracker.Update(Sentence("GPGSV,1"));
  tracker.Update(Sentence("GNGSA,M,1,,,,,,,,,,,,,,,"));
  EXPECT_EQ(MUST(json::Encode(tracker.Latest().gsa)),
            R"([{"Mode":"A","FixType":3,"SatellitesList":[4,5],"PDOP":2.5,"HDOP":1.3,"VDOP":2.1},)"
            R"({"Mode":"A","FixType":3,"SatellitesList":[1,2,3,4,5,6,7,8,9,10,11,12],)"
            R"("PDOP":1,"HDOP":2,"VDOP":3,"SystemID":4}])");
}

}  // namespace
}  // namespace velmor::nmea
