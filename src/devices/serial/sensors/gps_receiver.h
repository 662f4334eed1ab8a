// A GPS receiver. Every fix gives an event with position and speed, and the action "GetGPSData"
// gives all that is known.

#pragma once

#include <mutex>

#include "devices/serial/sensors/protocol/line_buffer.h"
#include "devices/serial/sensors/protocol/nmea.h"
#include "devices/serial/sensors/sensor.h"

namespace velmor::sensors {

class GpsReceiver final : public Sensor {
 public:
  explicit GpsReceiver(Setup setup);

  serial::Actions GetActions() override;

  nmea::Gps GetLatestGpsRecord() const;

 private:
  void OnSerialDataReceived(std::string_view bytes) override;
  bool Update(std::string_view sentence);
  void SendFix();

  LineBuffer received_{"\r\n"};

  mutable std::mutex tracker_mutex_;
  nmea::Tracker tracker_;
};

}  // namespace velmor::sensors
