/*
 * Writes one info line to the log whenever one of the two components reports a dongle or device
 * through its handler interface. The methods hold no state, so they rely on no order of calls.
 */
#include "devices/serial/app/notices.h"

#include "platform/log/log.h"

namespace velmor::serial {

void Notices::EnOceanDeviceAdded(enocean::Device& device) {
  log::Info("EnOcean device added: {}, {}", device.GetDeviceId(), device.GetModel());
}

void Notices::EnOceanDongleAdded(enocean::Dongle& dongle) {
  log::Info("EnOcean dongle added: {}", dongle.GetDeviceId());
}

void Notices::EnOceanDongleRemoved(enocean::Dongle& dongle) {
  log::Info("EnOcean dongle removed: {}", dongle.GetDeviceId());
}

void Notices::SerialDeviceAdded(Device& device) {
  log::Info("Serial device added: {}, {}", device.GetDeviceId(), device.GetName());
}

void Notices::SerialDeviceRemoved(Device& device) {
  log::Info("Serial device removed: {}, {}", device.GetDeviceId(), device.GetName());
}

}  // namespace velmor::serial
