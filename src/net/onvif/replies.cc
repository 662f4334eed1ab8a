#include "net/onvif/replies.h"

#include <functional>
#include <map>
#include <optional>

#include "base/text.h"
#include "net/onvif/reply_values.h"
#include "value/json.h"
#include "value/xml/xml.h"

namespace velmor::onvif {
namespace {

std::string ReplyPath(std::string_view rest) { return fmt::format("Envelope.Body.{}", rest); }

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

DscNetworkCapabilities NetworkOf(const Value& attributes) {
  return {ReplyBool(attributes["-IPFilter"]),
          ReplyBool(attributes["-ZeroConfiguration"]),
          ReplyBool(attributes["-IPVersion6"]),
          ReplyBool(attributes["-DynDNS"]),
          ReplyBool(attributes["-Dot11Configuration"]),
          ReplyInt(attributes["-Dot1XConfigurations"]),
          ReplyBool(attributes["-HostnameFromDHCP"]),
          ReplyInt(attributes["-NTP"]),
          ReplyBool(attributes["-DHCPv6"])};
}

DscSecurityCapabilities SecurityOf(const Value& attributes) {
  return {ReplyBool(attributes["-TLS1.0"]),
          ReplyBool(attributes["-TLS1.1"]),
          ReplyBool(attributes["-TLS1.2"]),
          ReplyBool(attributes["-OnboardKeyGeneration"]),
          ReplyBool(attributes["-AccessPolicyConfig"]),
          ReplyBool(attributes["-DefaultAccessPolicy"]),
          ReplyBool(attributes["-Dot1X"]),
          ReplyBool(attributes["-RemoteUserHandling"]),
          ReplyBool(attributes["-X.509Token"]),
          ReplyBool(attributes["-SAMLToken"]),
          ReplyBool(attributes["-KerberosToken"]),
          ReplyBool(attributes["-UsernameToken"]),
          ReplyBool(attributes["-HttpDigest"]),
          ReplyBool(attributes["-RELToken"]),
          ReplyInt(attributes["-MaxUsers"]),
          ReplyInt(attributes["-MaxUserNameLength"]),
          ReplyInt(attributes["-MaxPasswordLength"])};
}

DscSystemCapabilities SystemOf(const Value& attributes) {
  return {ReplyBool(attributes["-DiscoveryResolve"]),
          ReplyBool(attributes["-DiscoveryBye"]),
          ReplyBool(attributes["-RemoteDiscovery"]),
          ReplyBool(attributes["-SystemBackup"]),
          ReplyBool(attributes["-SystemLogging"]),
          ReplyBool(attributes["-FirmwareUpgrade"]),
          ReplyBool(attributes["-HttpFirmwareUpgrade"]),
          ReplyBool(attributes["-HttpSystemBackup"]),
          ReplyBool(attributes["-HttpSystemLogging"]),
          ReplyBool(attributes["-HttpSupportInformation"]),
          ReplyBool(attributes["-StorageConfiguration"]),
          ReplyInt(attributes["-MaxStorageConfigurations"]),
          ReplyInt(attributes["-GeoLocationEntries"])};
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

Result<std::string> ReadWsdlUrl(const Value& reply) {
  return xml::TextAt(reply, ReplyPath("GetWsdlUrlResponse.WsdlUrl"));
}

Result<std::string> ReadDiscoveryMode(const Value& reply) {
  return xml::TextAt(reply, ReplyPath("GetDiscoveryModeResponse.DiscoveryMode"));
}

Result<DeviceInformation> ReadDeviceInformation(const Value& reply) {
  const Value info = TRY(xml::FirstAt(reply, ReplyPath("GetDeviceInformationResponse")));
  if (!info.IsObject()) return DeviceInformation{};
  return DeviceInformation{ReplyText(info["FirmwareVersion"]), ReplyText(info["HardwareId"]),
                           ReplyText(info["Manufacturer"]), ReplyText(info["Model"]),
                           ReplyText(info["SerialNumber"])};
}

std::vector<Service> ReadServices(const Value& reply) {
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

Result<DeviceServiceCapabilities> ReadServiceCapabilities(const Value& reply) {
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

Result<Capabilities> ReadCCapabilities(const Value& reply) {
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

Result<DeviceCapabilities> ReadCapabilities(const Value& reply) {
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

std::vector<std::string> ReadScopes(const Value& reply) {
  std::vector<std::string> scopes;
  for (const Value& value : xml::ValuesAt(reply, ReplyPath("GetScopesResponse.Scopes"))) {
    if (value.IsObject()) scopes.push_back(ReplyText(value["ScopeItem"]));
  }
  return scopes;
}

Result<HostnameInformation> ReadHostname(const Value& reply) {
  const Value info = TRY(xml::FirstAt(reply, ReplyPath("GetHostnameResponse.HostnameInformation")));
  if (!info.IsObject()) return HostnameInformation{};
  return HostnameInformation{ReplyText(info["Name"]), ReplyBool(info["FromDHCP"])};
}

Result<SystemDateTime> ReadSystemDateAndTime(const Value& reply) {
  return ToSystemDateTime(
      TRY(xml::FirstAt(reply, ReplyPath("GetSystemDateAndTimeResponse.SystemDateAndTime"))));
}

std::vector<MediaProfile> ReadProfiles(const Value& reply) {
  std::vector<MediaProfile> profiles;
  for (const Value& value : xml::ValuesAt(reply, ReplyPath("GetProfilesResponse.Profiles"))) {
    if (value.IsObject()) profiles.push_back(ProfileOf(value));
  }
  return profiles;
}

Result<MediaServiceCapabilities> ReadMediaServiceCapabilities(const Value& reply) {
  const Value capabilities =
      TRY(xml::FirstAt(reply, ReplyPath("GetServiceCapabilitiesResponse.Capabilities")));
  if (!capabilities.IsObject()) return MediaServiceCapabilities{};
  // Through the record's own field table, which matches the names in any letter case and takes
  // only "true", "false" and decimal digits.
  return json::Decode<MediaServiceCapabilities>(TRY(json::Encode(capabilities)));
}

Result<MediaUri> ReadSnapshotUri(const Value& reply) {
  return MediaUriOf(TRY(xml::FirstAt(reply, ReplyPath("GetSnapshotUriResponse.MediaUri"))));
}

Result<MediaUri> ReadStreamUri(const Value& reply) {
  return MediaUriOf(TRY(xml::FirstAt(reply, ReplyPath("GetStreamUriResponse.MediaUri"))));
}

}  // namespace velmor::onvif
