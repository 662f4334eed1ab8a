/*
 * Asks the sensor for two records at each interval and cuts the bytes that come back into frames.
 * Requests and replies are not paired: Poll() just writes, while the frame buffer calls
 * TakeFrame() on whatever has arrived, and the address in a frame tells which record it holds.
 */
#include "devices/serial/sensors/environment_sensor.h"

#include <iostream>

#include "devices/serial/periodic_jobs.h"
#include "devices/serial/sensors/protocol/omron.h"

namespace velmor::sensors {
namespace {

constexpr Duration kPauseAfterRequest = 50ms;

TextList SupportedKindIds() {
  return {"35cc5351-a581-4cb6-9324-e26bca7f6447", "49ed6750-efc0-4b6c-9616-ff77205b6bc6",
          "1638bf2d-3bc6-4969-9ed9-73754fdcbd95", "662eb6de-0b7e-484d-a717-cc3bd348dd78",
          "6c696ca5-7c44-40fd-9c8e-1f21d88e0a07", "64849b0d-77e5-4d84-b7d4-4cb905e7c42c",
          "aa3d9874-a3b1-4cb9-be2c-c3d874dedaa6", "ddcb5b48-30cb-4498-8e61-f7e5d467e159"};
}

}  // namespace

EnvironmentSensor::EnvironmentSensor(Setup setup)
    : Sensor(setup, "Omron 2JCIEBU01", SupportedKindIds()),
      interval_(IntervalOf(setup.entry, serial::kEnvironmentSensorPolling.period)),
      // A CRC-16 over the whole frame makes a frame inside another unlikely.
      received_(std::bind_front(&EnvironmentSensor::TakeFrame, this), omron::kMaxFrameSize,
                serial::FrameBuffer::LookPast::kAlways) {}

Status EnvironmentSensor::OnStart() {
  // Set before polling starts, so that the handler is in place when the first request is written.
  GetCore().SetErrorHandler(this);
  return StartPolling(serial::kEnvironmentSensorPolling.Every(interval_),
                      std::bind_front(&EnvironmentSensor::Poll, this));
}

void EnvironmentSensor::Poll(const Context& context) {
  for (const uint16_t address : {omron::kLatestDataLong, omron::kLatestCalculationData}) {
    // A request that was not written has no reply to wait for, so the next one follows without the
    // pause. A canceled sleep ends the round.
    if (!GetCore().Write(context, omron::FrameBytes({.address = address}))) continue;
    if (!GetClock().Sleep(context, kPauseAfterRequest)) return;
  }
}

void EnvironmentSensor::OnErrorReceived(const Error& error) {
  std::cout << fmt::format("error:  {}\n", error) << std::flush;
}

serial::FrameCut EnvironmentSensor::TakeFrame(std::string_view bytes,
                                              serial::FrameBuffer::Handle handle) {
  const Result<omron::Frame> frame = omron::ParseFrame(bytes);
  if (!frame) {
    // Bytes that could still grow into a frame are kept for the next read; others are given up as
    // no frame.
    return omron::MayBeginFrame(bytes) ? serial::FrameCut::Partial() : serial::FrameCut::NoFrame();
  }
  // Here the buffer asks just for the frame's size, so no event may be sent.
  if (handle == serial::FrameBuffer::Handle::kNo) return serial::FrameCut::Frame(frame->size);

  // A frame without a payload is still consumed, but gives neither data nor a sign of life.
  if (frame->payload) {
    Send(serial::OmronData{frame->payload->address, frame->payload->data});
    SendAlive();
  }
  return serial::FrameCut::Frame(frame->size);
}

}  // namespace velmor::sensors
