// What each device operation reads from its parsed reply (see ReadReply() in net/onvif/soap.h):
// plain records, copied field by field from the SOAP tree. Missing elements give empty fields;
// each function fails with xml::kErrPathDoesNotExist only where it names the element it needs.
// None touches the network.

#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "net/onvif/records.h"
#include "value/value.h"

namespace velmor::onvif {

// Without the element they give the empty text.
Result<std::string> ReadWsdlUrl(const Value& reply);
Result<std::string> ReadDiscoveryMode(const Value& reply);

Result<DeviceInformation> ReadDeviceInformation(const Value& reply);
std::vector<Service> ReadServices(const Value& reply);
Result<DeviceServiceCapabilities> ReadServiceCapabilities(const Value& reply);
// The capabilities of the imaging and media services.
Result<Capabilities> ReadCCapabilities(const Value& reply);
// The device's network, events and streaming capabilities.
Result<DeviceCapabilities> ReadCapabilities(const Value& reply);
std::vector<std::string> ReadScopes(const Value& reply);
Result<HostnameInformation> ReadHostname(const Value& reply);
Result<SystemDateTime> ReadSystemDateAndTime(const Value& reply);

std::vector<MediaProfile> ReadProfiles(const Value& reply);
Result<MediaServiceCapabilities> ReadMediaServiceCapabilities(const Value& reply);
Result<MediaUri> ReadSnapshotUri(const Value& reply);
Result<MediaUri> ReadStreamUri(const Value& reply);

}  // namespace velmor::onvif
