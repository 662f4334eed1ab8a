#include "devices/video/cameras/onvif/onvif_core.h"

#include <algorithm>

#include "base/pattern.h"
#include "base/text.h"
#include "devices/video/cameras/errors.h"
#include "net/onvif/discovery.h"
#include "net/onvif/soap.h"
#include "platform/log/log.h"

namespace velmor::video {
namespace {

const Pattern& JpegEncoding() {
  static const Pattern kPattern("(?i)jpe?g");
  return kPattern;
}

const Pattern& H264Encoding() {
  static const Pattern kPattern("(?i)h264");
  return kPattern;
}

bool Tells(const Error& error, std::string_view text) {
  return AsciiLower(error.Text()).find(text) != std::string::npos;
}

}  // namespace

void TraceSoapExchanges() {
  onvif::SetTraceHook([](std::string_view line) { log::Trace("{}", EscapeControls(line)); });
}

std::string OnvifProfile::Description() const {
  return fmt::format("{},{}x{},{}fps", encoding, width, height, frame_rate);
}

ProfileFilter WithEncoding(std::string_view encoding) {
  const std::string wanted = AsciiLower(encoding);
  if (wanted == "any") return [](const OnvifProfile&) { return true; };
  if (wanted == "h264") {
    return [](const OnvifProfile& profile) { return H264Encoding().Matches(profile.encoding); };
  }
  if (wanted == "jpeg" || wanted == "mjpeg") {
    return [](const OnvifProfile& profile) { return JpegEncoding().Matches(profile.encoding); };
  }
  return [](const OnvifProfile&) { return false; };
}

ProfileFilter WithId(std::string_view id) {
  return [id = std::string(id)](const OnvifProfile& profile) {
    return EqualsIgnoreCase(profile.Id(), id);
  };
}

Error TransformDomainError(const Error& error) {
  return Tells(error, "sender not authorized") ? WrongUsernamePassword() : error;
}

std::vector<OnvifProfile> FilterAndSortProfiles(const std::vector<OnvifProfile>& profiles,
                                                const std::vector<ProfileFilter>& filters) {
  std::vector<OnvifProfile> kept;
  for (const OnvifProfile& profile : profiles) {
    if (std::ranges::all_of(filters, [&](const ProfileFilter& keep) { return keep(profile); })) {
      kept.push_back(profile);
    }
  }
  // The camera states the sides: their product may pass 64 bits, and a negative side counts as 0.
  std::ranges::stable_sort(kept, std::greater<>(), [](const OnvifProfile& profile) {
    const auto side = [](int64_t length) {
      return static_cast<unsigned __int128>(std::max<int64_t>(length, 0));
    };
    return side(profile.width) * side(profile.height);
  });
  return kept;
}

Result<std::shared_ptr<OnvifCore>> OnvifCore::Make(onvif::Device device) {
  const net::Url url = TRY(net::Url::Parse(device.xaddr));
  return std::shared_ptr<OnvifCore>(new OnvifCore(std::move(device), url.Hostname()));
}

onvif::Device OnvifCore::Device() const {
  const std::lock_guard lock(mutex_);
  return device_;
}

std::string OnvifCore::LogTag() const {
  const std::lock_guard lock(mutex_);
  return log_tag_;
}

void OnvifCore::SetLogTag(std::string tag) {
  const std::lock_guard lock(mutex_);
  log_tag_ = std::move(tag);
}

std::string OnvifCore::User() const {
  const std::lock_guard lock(mutex_);
  return user_;
}

std::string OnvifCore::PasswordMask() const {
  const std::lock_guard lock(mutex_);
  return password_mask_;
}

void OnvifCore::SetUserPassword(const std::string& user, const std::string& password) {
  const std::lock_guard lock(mutex_);
  user_ = user;
  password_mask_ = std::string(password.size(), '*');
  device_.user = user;
  device_.password = password;
}

std::shared_ptr<OnvifCore> OnvifCore::CloneForRequest(const CaptureOptions& options) const {
  const std::lock_guard lock(mutex_);
  std::shared_ptr<OnvifCore> clone(new OnvifCore(device_, address_));
  clone->log_tag_ = log_tag_;
  clone->user_ = user_;
  clone->password_mask_ = password_mask_;
  {
    const std::shared_lock cache_lock(cache_->mutex);
    clone->cache_->profiles = cache_->profiles;
  }
  if (options.use_userinfo) {
    clone->user_ = options.use_userinfo->user;
    clone->password_mask_ = std::string(options.use_userinfo->password.size(), '*');
    clone->device_.user = options.use_userinfo->user;
    clone->device_.password = options.use_userinfo->password;
  }
  return clone;
}

bool OnvifCore::CheckReachable(const Context& context) {
  const onvif::Device device = Device();
  if (device.reachable) return true;
  const onvif::Reachability reachability = onvif::IsXaddrReachable(context, device.xaddr);
  if (!reachability.reachable) return false;
  const std::lock_guard lock(mutex_);
  device_.reachable = true;
  device_.offset = reachability.device_time - Time::Now();
  return true;
}

Status OnvifCore::CheckReadSystemAccess(const Context& context) {
  const Result<onvif::DeviceInformation> information = Device().GetInformation(context);
  if (information) return {};
  if (Tells(information.error(), "sender not authorized")) return WrongUsernamePassword();
  if (Tells(information.error(), "401 unauthorized")) return kErrUnauthorized;
  return information.error();
}

Status OnvifCore::Setup(const Context& context) {
  // The misspelling is what clients have always been shown.
  if (!CheckReachable(context)) return Error("deivce is unreachable");
  return UpdateMediaAddr(context);
}

Status OnvifCore::UpdateMediaAddr(const Context& context) {
  const std::vector<onvif::Service> services =
      TRY(Device().GetServices(context), "failed to get services");
  const std::lock_guard lock(mutex_);
  for (const onvif::Service& service : services) {
    if (service.namespace_uri == onvif::kMediaNamespace) {
      device_.media_addr = service.xaddr;
      break;
    }
  }
  if (device_.media_addr.empty()) return Error("no media service address found");
  return {};
}

Result<std::vector<OnvifProfile>> OnvifCore::FetchOnvifProfiles(const Context& context) {
  Setup(context).Ignore();  // A media address found on the way is used all the same.
  const std::vector<onvif::MediaProfile> media =
      TRY(Device().GetProfiles(context), "get media profiles");
  std::vector<OnvifProfile> profiles;
  for (const onvif::MediaProfile& profile : media) {
    const onvif::VideoEncoderConfig& encoder = profile.video_encoder_config;
    profiles.push_back({profile.name, profile.token, encoder.resolution.width,
                        encoder.resolution.height, encoder.encoding,
                        encoder.rate_control.frame_rate_limit});
  }
  return profiles;
}

OnvifCore::Profiles OnvifCore::GetOnvifProfiles(const Context& context, bool refetch) {
  if (refetch) {
    Result<std::vector<OnvifProfile>> fetched = FetchOnvifProfiles(context);
    if (fetched) {
      const std::lock_guard lock(cache_->mutex);
      cache_->profiles = std::move(*fetched);
      return {cache_->profiles, true, {}};
    }
    const std::shared_lock lock(cache_->mutex);
    return {cache_->profiles, true, TransformDomainError(fetched.error())};
  }
  const std::shared_lock lock(cache_->mutex);
  return {cache_->profiles, false, {}};
}

OnvifCore::Profiles OnvifCore::GetCachedOnvifProfiles(const Context& context, bool refetch) {
  Profiles profiles = GetOnvifProfiles(context, refetch);
  if (profiles.fetched && profiles.status) {
    log::Info("{} - Fetched {} profiles", LogTag(), profiles.profiles.size());
  }
  return profiles;
}

Result<std::pair<net::Url, OnvifProfile>> OnvifCore::UriFirst(
    const Context& context, const UriFunction& uri, const std::vector<ProfileFilter>& filters) {
  const Profiles available = GetCachedOnvifProfiles(context, true);
  TRY(available.status, "get available profile");
  const std::string tag = LogTag();
  for (const OnvifProfile& profile : FilterAndSortProfiles(available.profiles, filters)) {
    Result<net::Url> found = [&]() -> Result<net::Url> {
      Result<net::Url> parsed = net::Url::Parse(TRY(uri(*this, context, profile)));
      // The parser's error would show the URI whole, with any password in it.
      if (!parsed) return Error("the camera gave a URI that does not parse");
      return parsed;
    }();
    if (found) {
      log::Info("{} - Profile {}[{}] selected", tag, profile.name, profile.Description());
      return std::pair{std::move(*found), profile};
    }
    log::Warn("{} - Profile {}[{}] skipped - {}", tag, profile.name, profile.Description(),
              found.error());
  }
  return Error("no suitable profile");
}

Result<std::string> OnvifCore::UriSnapshot(OnvifCore& core, const Context& context,
                                           const OnvifProfile& profile) {
  Result<onvif::MediaUri> uri = core.Device().GetSnapshotUri(context, profile.token);
  if (!uri) return TransformDomainError(uri.error());
  return std::move(uri->uri);
}

Result<std::string> OnvifCore::UriStream(OnvifCore& core, const Context& context,
                                         const OnvifProfile& profile) {
  Result<onvif::MediaUri> uri = core.Device().GetStreamUri(context, profile.token, "RTSP");
  if (!uri) return TransformDomainError(uri.error());
  return std::move(uri->uri);
}

net::Url OnvifCore::WithCredentials(net::Url uri) const {
  const onvif::Device device = Device();
  if (User().empty()) {
    uri.user.reset();
  } else {
    uri.user = net::UserInfo{device.user, device.password};
  }
  return uri;
}

}  // namespace velmor::video
