// The bindings of the video-analytics manager, which it calls virtual servers, and the URLs at
// which it takes events.

#pragma once

#include <span>
#include <string>
#include <vector>

#include "services/control/bindings/caching_client.h"

namespace velmor::control {

struct IvarEvent {
  std::string type;
  std::string args;

  static constexpr auto kFields =
      Fields(Field("Type", &IvarEvent::type), Field("Args", &IvarEvent::args));
};

class IvarClient : public CachingClient {
 public:
  explicit IvarClient(const ManagerConfig& manager);

  Status UpdateVirtualDeviceEnable(const Context& context, std::string_view id,
                                   bool enabled) override;
  Status DeleteVirtualDevice(const Context& context, std::string_view id) override;

  // Where video-analytics servers, and cameras for each of `endpoints`, are told to post.
  std::vector<std::string> GetUrls() const;
  std::vector<std::string> GetIproUrls(std::span<const std::string> endpoints) const;

  // A failure is only logged.
  void SendEvent(const Context& context, const IvarEvent& event) const;

 protected:
  Result<VirtualDevice> ChangeVirtualDevice(const Context& context, std::string_view id,
                                            std::string body) override;

 private:
  Result<VirtualDevices> FetchVirtualDevices(const Context& context) override;

  const ServiceClient events_;  // With the usual time limit, where bindings have a shorter one.
};

}  // namespace velmor::control
