#include "net/onvif/device.h"

#include "base/text.h"
#include "net/onvif/reply_values.h"
#include "net/onvif/soap.h"
#include "value/json.h"
#include "value/xml/xml.h"

namespace velmor::onvif {
namespace {

enum class Endpoint { kDevice, kMedia };

std::string ReplyPath(std::string_view rest) { return fmt::format("Envelope.Body.{}", rest); }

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

// The first element of `key` found in a depth-first search below `value`, the value itself left
// out; null when there is none.
const Value* FindBelow(const Value& value, std::string_view key) {
  if (value.IsObject()) {
    if (const Value* own = value.Find(key)) return own;
    for (const auto& [name, member] : value.Members()) {
      if (const Value* found = FindBelow(member, key)) return found;
    }
  } else if (value.IsList()) {
    for (const Value& element : value.Elements()) {
      if (const Value* found = FindBelow(element, key)) return found;
    }
  }
  return nullptr;
}

const Value& Below(const Value& value, std::string_view key) {
  static const Value kNull;
  const Value* found = FindBelow(value, key);
  return found != nullptr ? *found : kNull;
}

MediaBounds BoundsOf(const Value& value, std::string_view height, std::string_view width) {
  return {ReplyInt(value[height]), ReplyInt(value[width])};
}

MediaSourceConfig SourceConfigOf(const Value& value) {
  if (!value.IsObject()) return {};
  return {
      ReplyText(value["Name"]), ReplyText(value["-token"]), ReplyText(value["SourceToken"]), {}};
}

MediaProfile ProfileOf(const Value& value) {
  MediaProfile profile{.name = ReplyText(value["Name"]), .token = ReplyText(value["-token"])};
  if (const Value& source = value["VideoSourceConfiguration"]; source.IsObject()) {
    profile.video_source_config = SourceConfigOf(source);
    profile.video_source_config.bounds = BoundsOf(source["Bounds"], "-height", "-width");
  }
  if (const Value& encoder = value["VideoEncoderConfiguration"]; encoder.IsObject()) {
    const Value& rate = encoder["RateControl"];
    profile.video_encoder_config = {
        .name = ReplyText(encoder["Name"]),
        .token = ReplyText(encoder["-token"]),
        .encoding = ReplyText(encoder["Encoding"]),
        .quality = ReplyInt(encoder["Quality"]),
        .rate_control = {ReplyInt(rate["BitrateLimit"]), ReplyInt(rate["EncodingInterval"]),
                         ReplyInt(rate["FrameRateLimit"])},
        .resolution = BoundsOf(encoder["Resolution"], "Height", "Width"),
        .session_timeout = ReplyText(encoder["SessionTimeout"])};
  }
  profile.audio_source_config = SourceConfigOf(value["AudioSourceConfiguration"]);
  if (const Value& audio = value["AudioEncoderConfiguration"]; audio.IsObject()) {
    profile.audio_encoder_config = {.name = ReplyText(audio["Name"]),
                                    .token = ReplyText(audio["-token"]),
                                    .encoding = ReplyText(audio["Encoding"]),
                                    .bitrate = ReplyInt(audio["Bitrate"]),
                                    .sample_rate = ReplyInt(audio["SampleRate"]),
                                    .session_timeout = ReplyText(audio["SessionTimeout"])};
  }
  if (const Value& ptz = value["PTZConfiguration"]; ptz.IsObject()) {
    profile.ptz_config = {ReplyText(ptz["Name"]), ReplyText(ptz["-token"]),
                          ReplyText(ptz["NodeToken"])};
  }
  return profile;
}

MediaUri MediaUriOf(const Value& value) {
  if (!value.IsObject()) return {};
  return {ReplyText(value["Uri"]), ReplyText(value["Timeout"]),
          ReplyBool(value["InvalidAfterConnect"]), ReplyBool(value["InvalidAfterReboot"])};
}

DscNetworkCapabilities NetworkOf(const Value& v) {
  return {ReplyBool(v["-IPFilter"]),
          ReplyBool(v["-ZeroConfiguration"]),
          ReplyBool(v["-IPVersion6"]),
          ReplyBool(v["-DynDNS"]),
          ReplyBool(v["-Dot11Configuration"]),
          ReplyInt(v["-Dot1XConfigurations"]),
          ReplyBool(v["-HostnameFromDHCP"]),
          ReplyInt(v["-NTP"]),
          ReplyBool(v["-DHCPv6"])};
}

DscSecurityCapabilities SecurityOf(const Value& v) {
  return {ReplyBool(v["-TLS1.0"]),
          ReplyBool(v["-TLS1.1"]),
          ReplyBool(v["-TLS1.2"]),
          ReplyBool(v["-OnboardKeyGeneration"]),
          ReplyBool(v["-AccessPolicyConfig"]),
          ReplyBool(v["-DefaultAccessPolicy"]),
          ReplyBool(v["-Dot1X"]),
          ReplyBool(v["-RemoteUserHandling"]),
          ReplyBool(v["-X.509Token"]),
          ReplyBool(v["-SAMLToken"]),
          ReplyBool(v["-KerberosToken"]),
          ReplyBool(v["-UsernameToken"]),
          ReplyBool(v["-HttpDigest"]),
          ReplyBool(v["-RELToken"]),
          ReplyInt(v["-MaxUsers"]),
          ReplyInt(v["-MaxUserNameLength"]),
          ReplyInt(v["-MaxPasswordLength"])};
}

DscSystemCapabilities SystemOf(const Value& v) {
  return {ReplyBool(v["-DiscoveryResolve"]),     ReplyBool(v["-DiscoveryBye"]),
          ReplyBool(v["-RemoteDiscovery"]),      ReplyBool(v["-SystemBackup"]),
          ReplyBool(v["-SystemLogging"]),        ReplyBool(v["-FirmwareUpgrade"]),
          ReplyBool(v["-HttpFirmwareUpgrade"]),  ReplyBool(v["-HttpSystemBackup"]),
          ReplyBool(v["-HttpSystemLogging"]),    ReplyBool(v["-HttpSupportInformation"]),
          ReplyBool(v["-StorageConfiguration"]), ReplyInt(v["-MaxStorageConfigurations"]),
          ReplyInt(v["-GeoLocationEntries"])};
}

std::map<std::string, bool> FlagsOf(
    const Value& value,
    const std::function<std::optional<std::string>(const std::string&)>& key_of) {
  std::map<std::string, bool> flags;
  for (const auto& [name, member] : value.Members()) {
    if (const std::optional<std::string> key = key_of(name)) flags[*key] = ReplyBool(member);
  }
  return flags;
}

}  // namespace

Result<std::string> Device::GetWsdlUrl(const Context& context) const {
  const Value reply =
      TRY(Call(context, *this, Endpoint::kDevice, "GetWsdlUrl", "<tds:GetWsdlUrl/>"));
  return xml::TextAt(reply, ReplyPath("GetWsdlUrlResponse.WsdlUrl"));
}

Result<std::string> Device::GetDiscoveryMode(const Context& context) const {
  const Value reply =
      TRY(Call(context, *this, Endpoint::kDevice, "GetDiscoveryMode", "<tds:GetDiscoveryMode/>"));
  return xml::TextAt(reply, ReplyPath("GetDiscoveryModeResponse.DiscoveryMode"));
}

Status Device::SetDiscoveryMode(const Context& context, const std::string& mode) const {
  TRY(Call(context, *this, Endpoint::kDevice, "SetDiscoveryMode",
           fmt::format("<tds:SetDiscoveryMode>{}</tds:SetDiscoveryMode>",
                       Element("tds:DiscoveryMode", mode))));
  return {};
}

Result<DeviceInformation> Device::GetInformation(const Context& context) const {
  const Value reply = TRY(Call(context, *this, Endpoint::kDevice, "GetDeviceInformation",
                               "<tds:GetDeviceInformation/>"));
  const Value info = TRY(xml::FirstAt(reply, ReplyPath("GetDeviceInformationResponse")));
  if (!info.IsObject()) return DeviceInformation{};
  return DeviceInformation{ReplyText(info["FirmwareVersion"]), ReplyText(info["HardwareId"]),
                           ReplyText(info["Manufacturer"]), ReplyText(info["Model"]),
                           ReplyText(info["SerialNumber"])};
}

Result<std::vector<Service>> Device::GetServices(const Context& context) const {
  const Value reply = TRY(Call(
      context, *this, Endpoint::kDevice, "GetServices",
      "<tds:GetServices><tds:IncludeCapability>false</tds:IncludeCapability></tds:GetServices>"));
  std::vector<Service> services;
  for (const Value& value : xml::ValuesAt(reply, ReplyPath("GetServicesResponse.Service"))) {
    if (!value.IsObject()) continue;
    Service service{.namespace_uri = ReplyText(value["Namespace"]),
                    .xaddr = ReplyText(value["XAddr"])};
    if (const Value& version = value["Version"]; version.IsObject()) {
      service.version = {ReplyInt(version["Major"]), ReplyInt(version["Minor"])};
    }
    services.push_back(std::move(service));
  }
  return services;
}

Result<DeviceServiceCapabilities> Device::GetServiceCapabilities(const Context& context) const {
  const Value reply = TRY(Call(context, *this, Endpoint::kDevice, "GetServiceCapabilities",
                               "<tds:GetServiceCapabilities/>"));
  const std::string base = ReplyPath("GetServiceCapabilitiesResponse.Capabilities");
  const Value network = TRY(xml::FirstAt(reply, base + ".Network"));
  const Value security = TRY(xml::FirstAt(reply, base + ".Security"));
  const Value system = TRY(xml::FirstAt(reply, base + ".System"));
  DeviceServiceCapabilities capabilities;
  if (network.IsObject()) capabilities.network = NetworkOf(network);
  if (security.IsObject()) capabilities.security = SecurityOf(security);
  if (system.IsObject()) capabilities.system = SystemOf(system);
  return capabilities;
}

Result<Capabilities> Device::GetCCapabilities(const Context& context,
                                              CapabilityCategory /*category*/) const {
  const Value reply =
      TRY(Call(context, *this, Endpoint::kDevice, "GetCapabilities", "<tds:GetCapabilities/>"));
  const std::string base = ReplyPath("GetCapabilitiesResponse.Capabilities");
  const Value imaging = TRY(xml::FirstAt(reply, base + ".Imaging"));
  const Value media = TRY(xml::FirstAt(reply, base + ".Media"));
  Capabilities capabilities;
  capabilities.imaging.xaddr = ReplyText(imaging["XAddr"]);
  capabilities.media.xaddr = ReplyText(media["XAddr"]);
  const Value& streaming = Below(media, "StreamingCapabilities");
  capabilities.media.streaming_capabilities = {ReplyBool(streaming["RTPMulticast"]),
                                               ReplyBool(streaming["RTP_TCP"]),
                                               ReplyBool(streaming["RTP_RTSP_TCP"])};
  const Value& profiles = Below(Below(media, "Extension"), "ProfileCapabilities");
  capabilities.media.maximum_number_of_profiles = ReplyInt(profiles["MaximumNumberOfProfiles"]);
  return capabilities;
}

Result<DeviceCapabilities> Device::GetCapabilities(const Context& context) const {
  const Value reply =
      TRY(Call(context, *this, Endpoint::kDevice, "GetCapabilities",
               "<tds:GetCapabilities><tds:Category>All</tds:Category></tds:GetCapabilities>"));
  const std::string base = ReplyPath("GetCapabilitiesResponse.Capabilities");
  const Value network = TRY(xml::FirstAt(reply, base + ".Device.Network"));
  const Value events = TRY(xml::FirstAt(reply, base + ".Events"));
  const Value streaming = TRY(xml::FirstAt(reply, base + ".Media.StreamingCapabilities"));
  DeviceCapabilities capabilities;
  capabilities.network = {ReplyBool(network["DynDNS"]), ReplyBool(network["IPFilter"]),
                          ReplyBool(network["IPVersion6"]),
                          ReplyBool(network["ZeroConfiguration"])};
  capabilities.events = FlagsOf(events, [](const std::string& name) -> std::optional<std::string> {
    if (AsciiLower(name) == "xaddr") return std::nullopt;
    std::string key = name;
    if (const size_t ws = key.find("WS"); ws != std::string::npos) key.erase(ws, 2);
    return key;
  });
  capabilities.streaming = FlagsOf(
      streaming, [](const std::string& name) { return std::optional(ReplaceAll(name, "_", " ")); });
  return capabilities;
}

Result<std::vector<std::string>> Device::GetScopes(const Context& context) const {
  const Value reply = TRY(Call(context, *this, Endpoint::kDevice, "GetScopes", "<tds:GetScopes/>"));
  std::vector<std::string> scopes;
  for (const Value& value : xml::ValuesAt(reply, ReplyPath("GetScopesResponse.Scopes"))) {
    if (value.IsObject()) scopes.push_back(ReplyText(value["ScopeItem"]));
  }
  return scopes;
}

Result<HostnameInformation> Device::GetHostname(const Context& context) const {
  const Value reply =
      TRY(Call(context, *this, Endpoint::kDevice, "GetHostname", "<tds:GetHostname/>"));
  const Value info = TRY(xml::FirstAt(reply, ReplyPath("GetHostnameResponse.HostnameInformation")));
  if (!info.IsObject()) return HostnameInformation{};
  return HostnameInformation{ReplyText(info["Name"]), ReplyBool(info["FromDHCP"])};
}

Result<SystemDateTime> Device::GetSystemDateAndTime(const Context& context) const {
  const Value reply = TRY(Call(context, *this, Endpoint::kDevice, "GetSystemDateAndTime",
                               "<tds:GetSystemDateAndTime/>"));
  return ToSystemDateTime(
      TRY(xml::FirstAt(reply, ReplyPath("GetSystemDateAndTimeResponse.SystemDateAndTime"))));
}

Result<std::vector<MediaProfile>> Device::GetProfiles(const Context& context) const {
  const Value reply =
      TRY(Call(context, *this, Endpoint::kMedia, "GetProfiles", "<trt:GetProfiles/>"));
  std::vector<MediaProfile> profiles;
  for (const Value& value : xml::ValuesAt(reply, ReplyPath("GetProfilesResponse.Profiles"))) {
    if (value.IsObject()) profiles.push_back(ProfileOf(value));
  }
  return profiles;
}

Result<MediaServiceCapabilities> Device::GetMediaServiceCapabilities(const Context& context) const {
  const Value reply = TRY(Call(context, *this, Endpoint::kMedia, "GetServiceCapabilities",
                               "<trt:GetServiceCapabilities/>"));
  const Value capabilities =
      TRY(xml::FirstAt(reply, ReplyPath("GetServiceCapabilitiesResponse.Capabilities")));
  if (!capabilities.IsObject()) return MediaServiceCapabilities{};
  // Through the record's own field table, which matches the names in any letter case and takes
  // only "true", "false" and decimal digits.
  return json::Decode<MediaServiceCapabilities>(TRY(json::Encode(capabilities)));
}

Result<MediaUri> Device::GetSnapshotUri(const Context& context,
                                        const std::string& profile_token) const {
  const Value reply = TRY(Call(context, *this, Endpoint::kMedia, "GetSnapshotUri",
                               fmt::format("<trt:GetSnapshotUri>{}</trt:GetSnapshotUri>",
                                           Element("trt:ProfileToken", profile_token))));
  return MediaUriOf(TRY(xml::FirstAt(reply, ReplyPath("GetSnapshotUriResponse.MediaUri"))));
}

Result<MediaUri> Device::GetStreamUri(const Context& context, const std::string& profile_token,
                                      const std::string& protocol) const {
  const std::string setup = fmt::format(
      "<trt:StreamSetup><tt:Stream>RTP-Unicast</tt:Stream><tt:Transport>{}</tt:Transport>"
      "</trt:StreamSetup>",
      Element("tt:Protocol", protocol));
  const Value reply = TRY(Call(context, *this, Endpoint::kMedia, "GetStreamUri",
                               fmt::format("<trt:GetStreamUri>{}{}</trt:GetStreamUri>", setup,
                                           Element("trt:ProfileToken", profile_token))));
  return MediaUriOf(TRY(xml::FirstAt(reply, ReplyPath("GetStreamUriResponse.MediaUri"))));
}

}  // namespace velmor::onvif
