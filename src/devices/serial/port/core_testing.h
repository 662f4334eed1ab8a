// A core without a port, for the tests of whatever speaks through one.

#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "devices/serial/port/core.h"

namespace velmor::serial {

class FakeCore final : public Core {
 public:
  // Plays the device: it is called inside every Write(), whose result it decides, and may answer
  // with Deliver().
  using Device = std::function<Status(std::string_view written)>;

  void SetDevice(Device device);

  // Call the handlers on the caller's thread, as one read or one failed read would.
  void Deliver(std::string_view bytes);
  void Report(const Error& error);

  // Everything written so far, one entry for each Write().
  std::vector<std::string> Written() const;

  bool IsRunning() const { return running_; }
  void HangUp() { hung_up_ = true; }

  Status Start() override;
  void Stop() override { running_ = false; }
  Status Write(const Context& context, std::string_view bytes) override;
  bool HasHungUp() const override { return hung_up_; }
  void SetDataHandler(SerialDataHandler* handler) override;
  void SetErrorHandler(SerialErrorHandler* handler) override;

 private:
  std::atomic<bool> running_ = false;
  std::atomic<bool> hung_up_ = false;

  std::mutex handler_mutex_;
  SerialDataHandler* data_handler_ = nullptr;
  SerialErrorHandler* error_handler_ = nullptr;

  mutable std::mutex write_mutex_;
  Device device_;
  std::vector<std::string> written_;
};

}  // namespace velmor::serial
