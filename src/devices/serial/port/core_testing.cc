/*
 * Stands in for a real port: writes are recorded and passed to the test's device function, while
 * reads and read errors are played on the caller's thread. Handlers and writes have a mutex each,
 * so a device can deliver its answer from inside a write. The two noise functions send random
 * bytes and good frames through the same delivery path, then judge the receiver by how far its
 * count has moved.
 */
#include "devices/serial/port/core_testing.h"

#include <utility>

namespace velmor::serial {

void FakeCore::SetDevice(Device device) {
  const std::scoped_lock lock(write_mutex_);
  device_ = std::move(device);
}

void FakeCore::Deliver(std::string_view bytes) {
  const std::scoped_lock lock(handler_mutex_);
  if (data_handler_ != nullptr) data_handler_->OnSerialDataReceived(bytes);
}

void FakeCore::Report(const Error& error) {
  const std::scoped_lock lock(handler_mutex_);
  if (error_handler_ != nullptr) error_handler_->OnErrorReceived(error);
}

std::vector<std::string> FakeCore::Written() const {
  const std::scoped_lock lock(write_mutex_);
  return written_;
}

Status FakeCore::Start() {
  running_ = true;
  hung_up_ = false;
  return {};
}

Status FakeCore::Write(const Context& /*context*/, std::string_view bytes) {
  std::unique_lock lock(write_mutex_);
  written_.emplace_back(bytes);
  const Device device = device_;
  // The device runs unlocked because its answer may make a handler write again, and that nested
  // write needs this mutex.
  lock.unlock();

  return device ? device(bytes) : Status();
}

void FakeCore::SetDataHandler(SerialDataHandler* handler) {
  const std::scoped_lock lock(handler_mutex_);
  data_handler_ = handler;
}

void FakeCore::SetErrorHandler(SerialErrorHandler* handler) {
  const std::scoped_lock lock(handler_mutex_);
  error_handler_ = handler;
}

namespace {

// A random body alone, in a whole frame, or in a frame cut anywhere.
void DeliverNoise(FakeCore& core, const NoiseTrial& trial, std::mt19937& random, int round) {
  // The bound is exclusive and must not be zero: 64 gives bodies of 0 to 63 bytes.
  std::string body(random() % trial.longest_body, '\0');
  for (char& byte : body) byte = static_cast<char>(random());
  const std::string framed = trial.frame(random, body);
  const std::string& sent = round % 3 == 0 ? body : framed;
  // Round 0 sends a cut body, round 1 a whole frame, round 2 a cut frame, and so on. The added 1
  // lets a cut keep everything and avoids a remainder by zero for an empty body.
  core.Deliver(round % 3 == 1 ? sent : sent.substr(0, random() % (sent.size() + 1)));
}

}  // namespace

std::optional<int> FirstRoundThatHeldUpAGoodFrame(FakeCore& core, const NoiseTrial& trial) {
  std::mt19937 random(trial.seed);
  for (int round = 0; round < trial.rounds; ++round) {
    DeliverNoise(core, trial, random, round);

    // Read after the noise, so that a good frame completed by the noise itself does not count for
    // this round.
    const int before = trial.taken();
    core.Deliver(trial.good_frame);
    core.Deliver(trial.good_frame);
    if (trial.taken() <= before) return round;
  }
  return std::nullopt;
}

int GoodFramesLostInNoise(FakeCore& core, const NoiseTrial& trial) {
  constexpr size_t kLongestFrame = 65'797;
  std::mt19937 random(trial.seed);
  const int before = trial.taken();
  int sent = 0;
  for (int round = 0; round < trial.rounds; ++round) {
    DeliverNoise(core, trial, random, round);
    for (int copy = 0; copy < 2; ++copy, ++sent) {
      // Both pieces get at least one byte: a frame of 5 bytes is cut after 1 to 4. The good frame
      // therefore needs two bytes or more.
      const size_t cut = 1 + random() % (trial.good_frame.size() - 1);
      core.Deliver(std::string_view(trial.good_frame).substr(0, cut));
      core.Deliver(std::string_view(trial.good_frame).substr(cut));
    }
  }
  // A partial frame may still be holding back the last good frames; these zeros complete it before
  // the count is read.
  core.Deliver(std::string(kLongestFrame, '\0'));
  return sent - (trial.taken() - before);
}

}  // namespace velmor::serial
