// The one piece of the serial port manager that touches a serial port.

#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "base/serial_port.h"
#include "devices/serial/port/core.h"

namespace velmor::serial {

// A failed read is reported and tried again after a pause; the port stays open until Stop(), since
// it is the USB watcher that decides when a device is gone.
class DeviceCore final : public Core {
 public:
  DeviceCore(std::string port_name, const LineSettings& settings);
  ~DeviceCore() override;  // Stops.

  Status Start() override;
  void Stop() override;
  Status Write(const Context& context, std::string_view bytes) override;
  bool HasHungUp() const override { return hung_up_; }
  void SetDataHandler(SerialDataHandler* handler) override;
  void SetErrorHandler(SerialErrorHandler* handler) override;

 private:
  struct Connection;

  Status Open();
  void ReadLoop(const Context& context, SerialPort& port);
  void Deliver(std::string_view bytes);
  void Report(const Error& error);

  const std::string port_name_;
  const LineSettings settings_;
  std::atomic<bool> hung_up_ = false;

  std::mutex handler_mutex_;  // Held during every delivery.
  SerialDataHandler* data_handler_ = nullptr;
  SerialErrorHandler* error_handler_ = nullptr;

  // Changing `connection_` takes both mutexes; either is enough to use it.
  std::mutex lifecycle_mutex_;
  std::mutex write_mutex_;
  std::unique_ptr<Connection> connection_;
};

}  // namespace velmor::serial
