/*
 * Splits the received bytes into sentences and feeds them to a tracker that gathers what is known.
 * When a sentence makes Update() return true, the gathered state goes out as one event. The mutex
 * guards the tracker, because the action may read it while data arrives.
 */
#include "devices/serial/sensors/gps_receiver.h"

#include "platform/log/log.h"

namespace velmor::sensors {
namespace {

constexpr char kName[] = "GPS";
constexpr char kKindId[] = "c8741068-8feb-4eab-d3c7-f3f09600323b";

struct GpsLayer {
  double course = 0;
  double speed_knots = 0;
  double speed_kilometres = 0;
  nmea::Position position;

  static constexpr auto kFields =
      Fields(Field("Course", &GpsLayer::course), Field("SpeedKn", &GpsLayer::speed_knots),
             Field("SpeedKm", &GpsLayer::speed_kilometres), Embed(&GpsLayer::position));
};

}  // namespace

GpsReceiver::GpsReceiver(Setup setup) : Sensor(setup, kName, TextList{kKindId}) {}

serial::Actions GpsReceiver::GetActions() {
  return {{"GetGPSData",
           [this](const Context&, const serial::Args&) { return ToValue(GetLatestGpsRecord()); }}};
}

nmea::Gps GpsReceiver::GetLatestGpsRecord() const {
  const std::lock_guard lock(tracker_mutex_);
  // The copy is made under the lock, so the caller can use it while later sentences change the
  // tracker.
  return tracker_.Latest();
}

void GpsReceiver::OnSerialDataReceived(std::string_view bytes) {
  for (const std::string& sentence : received_.Feed(bytes)) {
    // Update() has released the lock by the time SendFix() takes it again to read the record.
    // Holding it across both would deadlock, as a std::mutex is not recursive.
    if (Update(sentence)) SendFix();
  }
}

bool GpsReceiver::Update(std::string_view sentence) {
  const std::lock_guard lock(tracker_mutex_);
  return tracker_.Update(sentence);
}

void GpsReceiver::SendFix() {
  const nmea::Gps gps = GetLatestGpsRecord();
  // Course and speed come from one part of the record and the position from another.
  const GpsLayer layer{.course = gps.vtg.true_course,
                       .speed_knots = gps.vtg.speed_knots,
                       .speed_kilometres = gps.vtg.speed_kilometres,
                       .position = gps.gga.position};
  if (const Status sent = SendRecord(kName, layer); !sent) {
    log::Error("GPS Receiver {} - Failed to convert GPS data to map - {}", GetDeviceId(),
               sent.error());
    return;
  }
  SendAlive();
}

}  // namespace velmor::sensors
