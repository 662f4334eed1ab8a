// A component with one dongle whose port, module and clock are in the test's hands.

#pragma once

#include <gmock/gmock.h>

#include <memory>
#include <string>
#include <vector>

#include "base/clock_testing.h"
#include "devices/serial/family/event_testing.h"
#include "devices/serial/port/core_testing.h"
#include "devices/serial/zigbee/component.h"
#include "devices/serial/zigbee/protocol/module_testing.h"
#include "platform/log/log_testing.h"

namespace velmor::zigbee {

class ZigbeeFixture : public testing::Test {
 protected:
  static constexpr DeviceId kCoordinator{0xC0};
  static constexpr DeviceId kNode{7};

  // The receiver has a network, whose one device kNode can be switched on endpoint 3.
  ZigbeeFixture();

  // Adds the dongle as "ttyUSB0" and waits until it polls. Gives the requests of its start-up.
  FakeModule::Calls Plug(Value settings = {});

  // Has the module fail every call that begins with `prefix`.
  void Fail(std::string prefix, Error error);

  // Raises one event of the module: `Raise(&EventHandler::DeviceLeft, kNode)`.
  template <typename Method, typename Argument>
  void Raise(Method method, const Argument& argument) {
    module_.WithEventHandler([&](EventHandler& handler) { (handler.*method)(argument); });
  }

  log::CapturedLog log_;
  TestClock clock_;
  serial::EventRecorder events_;
  Link link_{std::make_unique<serial::FakeCore>(), std::make_unique<FakeModule>()};
  serial::FakeCore& core_ = static_cast<serial::FakeCore&>(*link_.core);
  FakeModule& module_ = static_cast<FakeModule&>(*link_.module);
  Component component_{clock_};
  std::shared_ptr<Dongle> dongle_;
};

}  // namespace velmor::zigbee
