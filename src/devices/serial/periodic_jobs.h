// The periodic jobs of the serial port manager, each with the period it runs at unless a setting or
// a device's entry says otherwise.

#pragma once

#include <array>

#include "base/periodic.h"

namespace velmor::serial {

inline constexpr PeriodicJob kPortWatch{"serial port watch", std::chrono::seconds(3)};
inline constexpr PeriodicJob kDetailedPortWatch{"detailed serial port watch",
                                                std::chrono::seconds(5)};
inline constexpr PeriodicJob kStatusScan{"device status scan", std::chrono::seconds(60)};
inline constexpr PeriodicJob kDonglePolling{"Zigbee dongle polling", std::chrono::seconds(10)};
inline constexpr PeriodicJob kDistanceMeasure{"Zigbee distance measure", std::chrono::seconds(5)};
inline constexpr PeriodicJob kEnvironmentSensorPolling{"environment sensor polling",
                                                       std::chrono::seconds(1)};
inline constexpr PeriodicJob kPca3xxPolling{"PCA3xx polling", std::chrono::seconds(300)};
inline constexpr PeriodicJob kTr7aPolling{"TR7A polling", std::chrono::seconds(10)};

inline constexpr std::array<const PeriodicJob*, 8> kPeriodicJobs = {
    &kPortWatch,       &kDetailedPortWatch,        &kStatusScan,    &kDonglePolling,
    &kDistanceMeasure, &kEnvironmentSensorPolling, &kPca3xxPolling, &kTr7aPolling};

}  // namespace velmor::serial
