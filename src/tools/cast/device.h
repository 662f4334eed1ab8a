// A conversation with a cast device, and with the one application that is launched on it.

#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "net/stream.h"
#include "value/value.h"

namespace velmor::cast {

// The device has said neither yes nor no in time.
inline constexpr ErrorKind kErrNoAnswer{"no answer from the device"};

class Device {
 public:
  // Devices have self-signed certificates, so whoever answers at `address` is believed.
  static Result<Device> Connect(const Context& context, std::string_view address,
                                Duration answer_timeout);

  // Starts an application, which the calls below then go to.
  Status Launch(std::string_view application_id);

  // For the default media receiver: plays `url`.
  Status Load(std::string_view url, std::string_view content_type);

  // For the video site's receiver: the name by which the site's remote control knows the device.
  Result<std::string> GetScreenId();

 private:
  struct Answer;

  Device(std::unique_ptr<net::Stream> stream, Duration answer_timeout)
      : stream_(std::move(stream)), answer_timeout_(answer_timeout) {}

  Status Send(std::string_view destination, std::string_view channel, const Object& payload);
  Result<Answer> Request(std::string_view destination, std::string_view channel, Object payload);
  Result<Answer> Await(const std::function<bool(const Answer&)>& wanted);

  std::unique_ptr<net::Stream> stream_;
  Duration answer_timeout_;
  int64_t last_request_id_ = 0;
  std::string application_;  // The destination of its messages.
};

}  // namespace velmor::cast
