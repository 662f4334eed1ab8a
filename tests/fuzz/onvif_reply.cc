// What the ONVIF operations make of any reply body: the SOAP reader, then every conversion of the
// parsed tree into device information, services, capabilities, scopes, the clock, media profiles
// with their encoder and PTZ settings, and stream and snapshot URIs. Nothing read may be longer
// than the body that it came from.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/onvif/replies.h"
#include "net/onvif/soap.h"

namespace {

using namespace velmor;  // NOLINT(google-build-using-namespace)

void Within(size_t limit, std::string_view text) {
  if (text.size() > limit) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const Result<Value> reply = onvif::ReadReply(body);
  if (!reply) return 0;

  if (const Result<std::string> url = onvif::ReadWsdlUrl(*reply)) Within(size, *url);
  if (const Result<std::string> mode = onvif::ReadDiscoveryMode(*reply)) Within(size, *mode);
  if (const Result<onvif::DeviceInformation> info = onvif::ReadDeviceInformation(*reply)) {
    Within(size, info->manufacturer + info->model + info->serial_number);
  }
  for (const onvif::Service& service : onvif::ReadServices(*reply)) {
    Within(size, service.namespace_uri + service.xaddr);
  }
  onvif::ReadServiceCapabilities(*reply).Ignore();
  if (const Result<onvif::Capabilities> capabilities = onvif::ReadCCapabilities(*reply)) {
    Within(size, capabilities->imaging.xaddr + capabilities->media.xaddr);
  }
  if (const Result<onvif::DeviceCapabilities> capabilities = onvif::ReadCapabilities(*reply)) {
    if (capabilities->events.size() + capabilities->streaming.size() > size) std::abort();
  }
  for (const std::string& scope : onvif::ReadScopes(*reply)) Within(size, scope);
  if (const Result<onvif::HostnameInformation> host = onvif::ReadHostname(*reply)) {
    Within(size, host->name);
  }
  onvif::ReadSystemDateAndTime(*reply).Ignore();

  const std::vector<onvif::MediaProfile> profiles = onvif::ReadProfiles(*reply);
  if (profiles.size() > size) std::abort();
  for (const onvif::MediaProfile& profile : profiles) {
    Within(size, profile.name + profile.token + profile.video_encoder_config.encoding +
                     profile.ptz_config.node_token);
    profile.video_encoder_config.resolution.String();
  }
  if (const Result<onvif::MediaServiceCapabilities> media =
          onvif::ReadMediaServiceCapabilities(*reply)) {
    media->String();
  }
  for (const Result<onvif::MediaUri>& uri :
       {onvif::ReadSnapshotUri(*reply), onvif::ReadStreamUri(*reply)}) {
    if (uri) Within(size, uri->uri + uri->timeout);
  }
  return 0;
}
