// What the binding clients of the MQTT and video-analytics managers have in common: they answer a
// listing from memory until something may have changed it, and word their failures alike.

#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "services/control/bindings/virtual_device.h"
#include "services/control/managers/service_client.h"

namespace velmor::control {

class CachingClient : public VirtualDeviceClient {
 public:
  Result<VirtualDevices> GetVirtualDevices(const Context& context) final;

  // Makes the next listing ask the manager, even if one is under way now. Call it after every
  // request that reaches the manager by another road and may change its bindings.
  void MarkForReload();

  const ServiceClient& Manager() const { return manager_; }

  // Sends a change: the manager may have made it, and the list is marked for reload, unless it was
  // never sent (the connection was refused) or was refused as a bad request (400 to 499).
  Result<http::Reply> SendChange(const Context& context, ManagerRequest request);

 protected:
  // How the failures of one call begin.
  struct Wording {
    std::string_view not_sent;
    std::string_view refused;
  };

  explicit CachingClient(ServiceClient manager) : manager_(std::move(manager)) {}

  virtual Result<VirtualDevices> FetchVirtualDevices(const Context& context) = 0;

  // The body of a reply from 200 to 299. Any other status is kErrRefused. A change marks the list
  // for reload once it may have reached the manager, whatever came back.
  Result<std::string> Ask(const Context& context, ManagerRequest request, const Wording& wording);

  template <typename T>
  Result<T> AskFor(const Context& context, ManagerRequest request, const Wording& wording) {
    Result<T> reply = json::DecodeFirst<T>(TRY(Ask(context, std::move(request), wording)));
    if (!reply) return Errorf("Fail to decode error. Error : {}", reply.error());
    return reply;
  }

  static constexpr ErrorKind kErrRefused{"refused by the manager"};

 private:
  const ServiceClient manager_;
  std::mutex mutex_;  // Not held during a request.
  uint64_t marks_ = 1;
  uint64_t marks_before_cached_ = 0;  // The value of `marks_` when `cached_` was asked for.
  VirtualDevices cached_;
};

}  // namespace velmor::control
