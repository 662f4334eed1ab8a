// The ONVIF side of one camera: its device record with the credentials in use, reachability and
// access checks, the media service address, the cache of its media profiles, and the choice of a
// snapshot or stream URI from those profiles.

#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "devices/video/settings/records.h"
#include "net/onvif/device.h"
#include "net/url.h"

namespace velmor::video {

// Writes each SOAP request, reply and reply body of every camera as a TRACE line, its line breaks
// escaped. Called once at start, before the first camera is made.
void TraceSoapExchanges();

// A profile id that is empty or exactly this asks for the automatic strategies.
inline constexpr std::string_view kAutoProfileId = "velmor-auto";

struct OnvifProfile {
  std::string Id() const { return token; }
  // "H264,1920x1080,25fps".
  std::string Description() const;

  std::string name;
  std::string token;
  int64_t width = 0;
  int64_t height = 0;
  std::string encoding;  // Such as JPEG, H264 or H265.
  int64_t frame_rate = 0;
};

using ProfileFilter = std::function<bool(const OnvifProfile& profile)>;

// "ANY" keeps all, "H264" the H.264 profiles, "JPEG" and "MJPEG" the JPEG ones, in any letter
// case; any other encoding none.
ProfileFilter WithEncoding(std::string_view encoding);
ProfileFilter WithId(std::string_view id);  // Compared without regard to letter case.

// Errors whose text tells that the camera refused the credentials become WrongUsernamePassword().
Error TransformDomainError(const Error& error);

// The profiles that pass every filter, larger pictures first; equal areas keep the camera's order.
std::vector<OnvifProfile> FilterAndSortProfiles(const std::vector<OnvifProfile>& profiles,
                                                const std::vector<ProfileFilter>& filters);

// All methods may be called from any thread.
class OnvifCore {
 public:
  // Fails when the device service address does not parse.
  static Result<std::shared_ptr<OnvifCore>> Make(onvif::Device device);

  onvif::Device Device() const;
  std::string LogTag() const;
  void SetLogTag(std::string tag);
  const std::string& Address() const { return address_; }  // The host of the device service.
  std::string User() const;
  std::string PasswordMask() const;  // One "*" for each byte of the password.

  void SetUserPassword(const std::string& user, const std::string& password);

  // A core for one request: the same device and cached profiles, with the options' credentials
  // when they bring some. Its fetches change only its own cache.
  std::shared_ptr<OnvifCore> CloneForRequest(const CaptureOptions& options) const;

  // Whether the device answers a request for its date and time; an answer marks it reachable for
  // good and sets the offset of its clock.
  bool CheckReachable(const Context& context);
  // Fails with WrongUsernamePassword() or kErrUnauthorized when the device refuses to tell its
  // information, or with the request's own error.
  Status CheckReadSystemAccess(const Context& context);
  // "deivce is unreachable", or UpdateMediaAddr().
  Status Setup(const Context& context);
  // The media service from the device's services; one known before stays when none is listed.
  Status UpdateMediaAddr(const Context& context);

  Result<std::vector<OnvifProfile>> FetchOnvifProfiles(const Context& context);

  struct Profiles {
    std::vector<OnvifProfile> profiles;  // A copy of the cache.
    bool fetched = false;
    Status status;  // Of the fetch, through TransformDomainError().
  };
  // With `refetch`, fetches and, on success, replaces the cache; a failure leaves it.
  Profiles GetOnvifProfiles(const Context& context, bool refetch);
  Profiles GetCachedOnvifProfiles(const Context& context, bool refetch);

  // Asks for a URI profile by profile, of those that pass the filters, larger pictures first.
  using UriFunction = std::function<Result<std::string>(OnvifCore& core, const Context& context,
                                                        const OnvifProfile& profile)>;
  Result<std::pair<net::Url, OnvifProfile>> UriFirst(const Context& context, const UriFunction& uri,
                                                     const std::vector<ProfileFilter>& filters);
  static Result<std::string> UriSnapshot(OnvifCore& core, const Context& context,
                                         const OnvifProfile& profile);
  static Result<std::string> UriStream(OnvifCore& core, const Context& context,
                                       const OnvifProfile& profile);

  // The URI with the device's credentials as its user information, or with none when no user is
  // set.
  net::Url WithCredentials(net::Url uri) const;

 private:
  OnvifCore(onvif::Device device, std::string address)
      : device_(std::move(device)), address_(std::move(address)) {}

  struct ProfileCache {
    mutable std::shared_mutex mutex;
    std::vector<OnvifProfile> profiles;
  };

  mutable std::mutex mutex_;
  onvif::Device device_;
  std::string log_tag_;
  std::string user_;
  std::string password_mask_;
  const std::string address_;
  std::shared_ptr<ProfileCache> cache_ = std::make_shared<ProfileCache>();
};

}  // namespace velmor::video
