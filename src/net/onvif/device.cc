#include "net/onvif/device.h"

#include "base/text.h"
#include "net/onvif/replies.h"
#include "net/onvif/soap.h"
#include "value/xml/xml.h"

namespace velmor::onvif {
namespace {

enum class Endpoint { kDevice, kMedia };

Result<Value> Call(const Context& context, const Device& device, Endpoint service,
                   std::string_view action, std::string body) {
  const bool media = service == Endpoint::kMedia;
  SoapRequest request{
      .action = fmt::format("{}/{}", media ? kMediaNamespace : kDeviceNamespace, action),
      .body = std::move(body),
      .namespaces = {{media ? "trt" : "tds", media ? kMediaNamespace : kDeviceNamespace},
                     {"tt", kSchemaNamespace}},
      .offset = device.offset};
  // A user without a password sends no security header at all.
  if (!device.user.empty() && !device.password.empty()) {
    request.user = device.user;
    request.password = device.password;
  }
  const std::string& address =
      media && !device.media_addr.empty() ? device.media_addr : device.xaddr;
  return SendRequest(context, address, request);
}

std::string Element(std::string_view name, std::string_view text) {
  return fmt::format("<{0}>{1}</{0}>", name, xml::Escape(text));
}

}  // namespace

Result<std::string> Device::GetWsdlUrl(const Context& context) const {
  return ReadWsdlUrl(
      TRY(Call(context, *this, Endpoint::kDevice, "GetWsdlUrl", "<tds:GetWsdlUrl/>")));
}

Result<std::string> Device::GetDiscoveryMode(const Context& context) const {
  return ReadDiscoveryMode(
      TRY(Call(context, *this, Endpoint::kDevice, "GetDiscoveryMode", "<tds:GetDiscoveryMode/>")));
}

Status Device::SetDiscoveryMode(const Context& context, const std::string& mode) const {
  TRY(Call(context, *this, Endpoint::kDevice, "SetDiscoveryMode",
           fmt::format("<tds:SetDiscoveryMode>{}</tds:SetDiscoveryMode>",
                       Element("tds:DiscoveryMode", mode))));
  return {};
}

Result<DeviceInformation> Device::GetInformation(const Context& context) const {
  return ReadDeviceInformation(TRY(Call(context, *this, Endpoint::kDevice, "GetDeviceInformation",
                                        "<tds:GetDeviceInformation/>")));
}

Result<std::vector<Service>> Device::GetServices(const Context& context) const {
  return ReadServices(TRY(Call(
      context, *this, Endpoint::kDevice, "GetServices",
      "<tds:GetServices><tds:IncludeCapability>false</tds:IncludeCapability></tds:GetServices>")));
}

Result<DeviceServiceCapabilities> Device::GetServiceCapabilities(const Context& context) const {
  return ReadServiceCapabilities(
      TRY(Call(context, *this, Endpoint::kDevice, "GetServiceCapabilities",
               "<tds:GetServiceCapabilities/>")));
}

Result<Capabilities> Device::GetCCapabilities(const Context& context,
                                              CapabilityCategory /*category*/) const {
  return ReadCCapabilities(
      TRY(Call(context, *this, Endpoint::kDevice, "GetCapabilities", "<tds:GetCapabilities/>")));
}

Result<DeviceCapabilities> Device::GetCapabilities(const Context& context) const {
  return ReadCapabilities(
      TRY(Call(context, *this, Endpoint::kDevice, "GetCapabilities",
               "<tds:GetCapabilities><tds:Category>All</tds:Category></tds:GetCapabilities>")));
}

Result<std::vector<std::string>> Device::GetScopes(const Context& context) const {
  return ReadScopes(TRY(Call(context, *this, Endpoint::kDevice, "GetScopes", "<tds:GetScopes/>")));
}

Result<HostnameInformation> Device::GetHostname(const Context& context) const {
  return ReadHostname(
      TRY(Call(context, *this, Endpoint::kDevice, "GetHostname", "<tds:GetHostname/>")));
}

Result<SystemDateTime> Device::GetSystemDateAndTime(const Context& context) const {
  return ReadSystemDateAndTime(TRY(Call(context, *this, Endpoint::kDevice, "GetSystemDateAndTime",
                                        "<tds:GetSystemDateAndTime/>")));
}

Result<std::vector<MediaProfile>> Device::GetProfiles(const Context& context) const {
  return ReadProfiles(
      TRY(Call(context, *this, Endpoint::kMedia, "GetProfiles", "<trt:GetProfiles/>")));
}

Result<MediaServiceCapabilities> Device::GetMediaServiceCapabilities(const Context& context) const {
  return ReadMediaServiceCapabilities(
      TRY(Call(context, *this, Endpoint::kMedia, "GetServiceCapabilities",
               "<trt:GetServiceCapabilities/>")));
}

Result<MediaUri> Device::GetSnapshotUri(const Context& context,
                                        const std::string& profile_token) const {
  return ReadSnapshotUri(TRY(Call(context, *this, Endpoint::kMedia, "GetSnapshotUri",
                                  fmt::format("<trt:GetSnapshotUri>{}</trt:GetSnapshotUri>",
                                              Element("trt:ProfileToken", profile_token)))));
}

Result<MediaUri> Device::GetStreamUri(const Context& context, const std::string& profile_token,
                                      const std::string& protocol) const {
  const std::string setup = fmt::format(
      "<trt:StreamSetup><tt:Stream>RTP-Unicast</tt:Stream><tt:Transport>{}</tt:Transport>"
      "</trt:StreamSetup>",
      Element("tt:Protocol", protocol));
  return ReadStreamUri(TRY(Call(context, *this, Endpoint::kMedia, "GetStreamUri",
                                fmt::format("<trt:GetStreamUri>{}{}</trt:GetStreamUri>", setup,
                                            Element("trt:ProfileToken", profile_token)))));
}

}  // namespace velmor::onvif
