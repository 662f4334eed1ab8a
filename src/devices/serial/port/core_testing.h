// A core without a port, for the tests of whatever speaks through one.

#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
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

// A receiver's noise test: what it may be sent, and the good frame that must always get through.
struct NoiseTrial {
  // Wraps a body of random bytes in a frame of the receiver's protocol, drawing what else it needs.
  std::function<std::string(std::mt19937& random, std::string_view body)> frame;
  std::string good_frame;
  std::function<int()> taken;  // How many good frames the receiver has taken so far.
  size_t longest_body = 64;
  uint32_t seed = 1;  // The same cases at every run.
  int rounds = 3000;
};

// Delivers noise to the receiver behind `core`, one round at a time: a random body alone, in a
// whole frame, or in a frame cut anywhere; then the good frame twice, each in a read of its own (a
// cut frame may end inside the first, whose remains are no frame). Returns the first round after
// which no good frame was taken, or none.
std::optional<int> FirstRoundThatHeldUpAGoodFrame(FakeCore& core, const NoiseTrial& trial);

// Delivers the same noise, each round followed by the good frame twice, each cut in two reads at a
// random place, and at the end as many zero bytes as the longest frame of any protocol here: how
// many of the good frames were not taken, of 2 * `trial.rounds`. A good frame is lost only to a
// cut frame that the bytes behind it complete and, by chance, make sound.
int GoodFramesLostInNoise(FakeCore& core, const NoiseTrial& trial);

}  // namespace velmor::serial
