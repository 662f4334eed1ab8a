// The NMEA 0183 sentences of a GPS receiver. A number that is missing or unreadable is -1.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "value/record.h"

namespace velmor::nmea {

struct Position {
  std::string latitude;  // Degrees and minutes, as the sentence has them.
  std::string latitude_direction;
  double latitude_degrees = 0;
  std::string longitude;
  std::string longitude_direction;
  double longitude_degrees = 0;

  static constexpr auto kFields = Fields(
      Field("Latitude", &Position::latitude), Field("LatitudeDir", &Position::latitude_direction),
      Field("LatitudeDeg", &Position::latitude_degrees), Field("Longitude", &Position::longitude),
      Field("LongitudeDir", &Position::longitude_direction),
      Field("LongitudeDeg", &Position::longitude_degrees));
};

// The recommended minimum of navigation data.
struct Rmc {
  std::string time_utc;
  std::string status;
  Position position;
  double speed_knots = 0;
  double course = 0;
  std::string date;
  double magnetic_variation = 0;
  std::string magnetic_variation_direction;
  std::string mode;

  static constexpr auto kFields = Fields(
      Field("Time", &Rmc::time_utc), Field("Status", &Rmc::status), Embed(&Rmc::position),
      Field("SpeedKn", &Rmc::speed_knots), Field("Course", &Rmc::course), Field("Date", &Rmc::date),
      Field("MagneticVarDeg", &Rmc::magnetic_variation),
      Field("MagneticVarDir", &Rmc::magnetic_variation_direction), Field("Mode", &Rmc::mode));
};

// Course and speed over ground.
struct Vtg {
  double true_course = 0;
  double magnetic_course = 0;
  double speed_knots = 0;
  double speed_kilometres = 0;
  std::string mode;

  static constexpr auto kFields =
      Fields(Field("Course", &Vtg::true_course), Field("MagneticCourse", &Vtg::magnetic_course),
             Field("SpeedKn", &Vtg::speed_knots), Field("SpeedKm", &Vtg::speed_kilometres),
             Field("Mode", &Vtg::mode));
};

// The fix.
struct Gga {
  std::string utc;
  Position position;
  int64_t fix_quality = 0;
  int64_t satellites_in_use = 0;
  double hdop = 0;
  double altitude = 0;
  double undulation = 0;
  int64_t age = 0;
  int64_t station_id = 0;

  static constexpr auto kFields =
      Fields(Field("Utc", &Gga::utc), Embed(&Gga::position), Field("FixQuality", &Gga::fix_quality),
             Field("SatellitesInUse", &Gga::satellites_in_use), Field("HDOP", &Gga::hdop),
             Field("Altitude", &Gga::altitude), Field("Undulation", &Gga::undulation),
             Field("Age", &Gga::age), Field("StnID", &Gga::station_id));
};

// The satellites of one system that are in use.
struct Gsa {
  std::string mode;
  int64_t fix_type = 0;
  std::vector<int64_t> satellites;
  double pdop = 0;
  double hdop = 0;
  double vdop = 0;
  int64_t system_id = 0;

  static constexpr auto kFields =
      Fields(Field("Mode", &Gsa::mode), Field("FixType", &Gsa::fix_type),
             Field("SatellitesList", &Gsa::satellites), Field("PDOP", &Gsa::pdop),
             Field("HDOP", &Gsa::hdop), Field("VDOP", &Gsa::vdop),
             Field("SystemID", &Gsa::system_id).OmitEmpty());
};

// The latest sentence of each type.
struct Gps {
  Rmc rmc;
  Vtg vtg;
  Gga gga;
  std::vector<Gsa> gsa;

  static constexpr auto kFields =
      Fields(Field("RMC", &Gps::rmc), Field("VTG", &Gps::vtg), Field("GGA", &Gps::gga),
             Field("GSA", &Gps::gsa).NullIfEmpty());
};

// Follows the sentences of the GPS talker and of the combined one.
class Tracker {
 public:
  // Takes one line, without its end, and tells whether it reported a fix. Lines with a wrong
  // checksum are passed over.
  bool Update(std::string_view sentence);

  const Gps& Latest() const { return latest_; }

 private:
  Gps latest_;

  // A receiver sends one GSA for each system; they are published together, at the next other
  // sentence.
  std::vector<Gsa> gsa_group_;
};

// "4916.45" and "N" are 49.27417; south and west are negative.
double ToDegrees(std::string_view value, std::string_view direction);

}  // namespace velmor::nmea
