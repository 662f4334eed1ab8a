// One ONVIF device, and the operations that the hub calls on it. Each operation builds its body,
// posts it to the device service (or the media service) with the device's credentials, and copies
// the fields it needs from the reply into a plain record.

#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/result.h"
#include "net/onvif/records.h"

namespace velmor::onvif {

// Passed by value; operations never change it, and any thread may call them. Each operation fails
// with the errors of SendRequest() (net/onvif/soap.h), and with xml::kErrPathDoesNotExist where a
// reply lacks the element that it reads.
struct Device {
  // Without an element to read they give the empty text.
  Result<std::string> GetWsdlUrl(const Context& context) const;
  Result<std::string> GetDiscoveryMode(const Context& context) const;
  Status SetDiscoveryMode(const Context& context, const std::string& mode) const;

  Result<DeviceInformation> GetInformation(const Context& context) const;
  Result<std::vector<Service>> GetServices(const Context& context) const;
  Result<DeviceServiceCapabilities> GetServiceCapabilities(const Context& context) const;
  // The category does not enter the request, which names none.
  Result<Capabilities> GetCCapabilities(const Context& context, CapabilityCategory category) const;
  Result<DeviceCapabilities> GetCapabilities(const Context& context) const;
  Result<std::vector<std::string>> GetScopes(const Context& context) const;
  Result<HostnameInformation> GetHostname(const Context& context) const;
  Result<SystemDateTime> GetSystemDateAndTime(const Context& context) const;

  Result<std::vector<MediaProfile>> GetProfiles(const Context& context) const;
  Result<MediaServiceCapabilities> GetMediaServiceCapabilities(const Context& context) const;
  Result<MediaUri> GetSnapshotUri(const Context& context, const std::string& profile_token) const;
  Result<MediaUri> GetStreamUri(const Context& context, const std::string& profile_token,
                                const std::string& protocol) const;

  std::string id;          // The endpoint identifier, without "urn:uuid:".
  std::string name;        // The display name, as the name scope gives it.
  std::string xaddr;       // The device service, which every device operation posts to.
  std::string media_addr;  // The media service; media operations post to `xaddr` while it is empty.
  std::string user;
  std::string password;
  bool reachable = false;  // It answered a request for its date and time.
  Duration offset{};       // The device's clock minus the local clock.
  std::string source;      // The address of the host whose discovery reply told of it, if any.

  bool operator==(const Device&) const = default;
};

}  // namespace velmor::onvif
