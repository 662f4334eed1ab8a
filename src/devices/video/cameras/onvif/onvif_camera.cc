/*
 * Takes pictures and recordings from an ONVIF camera. Stored settings become credentials on the
 * camera's OnvifCore, which looks up addresses; each address is wrapped in a provider, a function
 * that takes one picture or records one video. A named profile is used untried, while the
 * automatic one tries the strategies for real and keeps the first that works. Single requests
 * choose a provider each time, whereas a capture task chooses once and keeps it for its whole run.
 * New settings also start a background refill of the core's profile cache.
 */
#include "devices/video/cameras/onvif/onvif_camera.h"

#include "base/path.h"
#include "base/text.h"
#include "devices/video/cameras/errors.h"
#include "devices/video/media/old_files.h"
#include "devices/video/recording/rtsp_stream.h"
#include "devices/video/settings/configuration.h"
#include "devices/video/settings/property_values.h"
#include "platform/log/log.h"

namespace velmor::video {
namespace {

// The length of a trial recording. Choosing a video strategy automatically makes one or two of
// them before the real recording begins.
constexpr Duration kTrialLength = 1s;
// A camera that refuses its stream at once would otherwise be asked again at once, for ever.
constexpr Duration kPauseAfterFailedRecording = 30s;

constexpr std::string_view kSnapshotSuggestion =
    "Ensure at least one camera profile has the encoder set to JPEG, select it or 'Auto' in "
    "Velmor. Otherwise, the snapshot feature may be affected. Please refer to the device manual "
    "for guidance.";
constexpr std::string_view kVideoSuggestion =
    "Ensure at least one camera profile has the encoder set to either JPEG/H264, select it or "
    "'Auto' in Velmor. Otherwise, the video capturing feature may be affected. Note that H265 is "
    "not currently supported.";

CameraProperties DefaultProperties() {
  return {CameraProperty::Make("User", "User", "", PropertyType::kString, DisplayType::kText),
          CameraProperty::Make("Password", "Password", "", PropertyType::kString,
                               DisplayType::kPassword)};
}

// Device names may arrive escaped as in a URL: "Front%20Door" becomes "Front Door". A name that
// cannot be unescaped is kept as it is.
std::string DecodedName(const std::string& name) { return net::UnescapeQuery(name).value_or(name); }

bool IsAutomatic(std::string_view profile_id) {
  return profile_id.empty() || profile_id == kAutoProfileId;
}

// The providers' URLs carry the credentials, which their errors must not pass on to logs and
// replies.
template <typename T>
Result<T> Redacted(Result<T> result) {
  if (!result) return WithoutPasswords(result.error());
  return result;
}

// The provider holds its own copy of the downloader, with address and password, so it may outlive
// `core`, which can be a clone made for one request. A password changed later does not reach it.
SnapshotProvider Downloader(const OnvifCore& core, const net::Url& uri) {
  HttpDownloader downloader(uri.ToString());
  const onvif::Device device = core.Device();
  if (!core.User().empty()) downloader.SetUserPassword(device.user, device.password);
  return
      [downloader](const Context& context) { return Redacted(downloader.TakeSnapshot(context)); };
}

// The address is captured by value and each call makes a stream object of its own, so calls share
// no state.
SnapshotProvider StreamSnapshots(const std::string& url) {
  return [url](const Context& context) { return Redacted(MjpegStream(url).TakeSnapshot(context)); };
}

VideoProvider MjpegRecordings(const std::string& url) {
  return [url](const Context& context, Duration duration, FileBuilder& file) {
    return Redacted(MjpegStream(url).RecordVideo(context, duration, file));
  };
}

VideoProvider Mpeg4Recordings(const std::string& url) {
  return [url](const Context& context, Duration duration, FileBuilder& file) {
    return Redacted(Mpeg4Stream(url).RecordVideo(context, duration, file));
  };
}

// Looks at failed lookups alone: a strategy that got an address but failed its trial has a good
// `lookup` and so makes this false. One refusal beside another kind of error is not enough either.
bool BothRefused(const Status& first, const Status& second) {
  return !first && !second && first.error().Is(kErrWrongUsernamePassword) &&
         second.error().Is(kErrWrongUsernamePassword);
}

// One way of taking pictures or recordings, tried once. Its provider is kept when the camera gave
// an address for it, even when the trial failed, as the last resort; a failed lookup is kept to
// tell refused credentials apart.
template <typename Provider>
struct StrategyTrial {
  std::optional<Provider> provider;
  Status lookup;
  bool works = false;
};

// `found` is the camera's answer to the lookup of the strategy's address, `make` turns it into a
// provider and `attempt` tries that provider once.
template <typename Provider, typename Found, typename Make, typename Attempt>
StrategyTrial<Provider> TryStrategy(std::string_view tag, std::string_view strategy,
                                    const Result<Found>& found, Make make, Attempt attempt) {
  StrategyTrial<Provider> result;
  if (!found) {
    result.lookup = found.error();
    log::Warn("{} - Tried using {}: {}", tag, strategy, found.error());
    return result;
  }
  result.provider = make(*found);
  // A real picture or recording over the network, so a choice can take as long as the camera does
  // to answer or fail.
  const auto trial = attempt(*result.provider);
  result.works = static_cast<bool>(trial);
  if (result.works) {
    log::Info("{} - Use {}", tag, strategy);
  } else {
    log::Warn("{} - Tried using {}: {}", tag, strategy, trial.error());
  }
  return result;
}

}  // namespace

// The base is initialized before the members, so it can still read `core` ahead of the move into
// `core_`. After that the parameter is empty, and the body has to use the member.
OnvifCamera::OnvifCamera(std::shared_ptr<OnvifCore> core, Clock& clock)
    : CameraCore({.model_name = "PictureOnvifDevice",
                  .name = DecodedName(core->Device().name),
                  .device_id = fmt::format("Camera{}", core->Address()),
                  .category = CameraCategory::kOnvif},
                 {.capture_type = CaptureType::kPicture, .interval = 1}, DefaultProperties(),
                 clock),
      core_(std::move(core)) {
  core_->SetLogTag(DeviceId());
}

// The capture tasks and the profile fetch work through a bare `this`, so they have to be over
// before the members are destroyed.
OnvifCamera::~OnvifCamera() {
  Destroy();
  fetches_.Stop();
}

// Passes the stored settings on to the shared camera code and the core. Without settings it clears
// the credentials and leaves the rest as it was.
void OnvifCamera::RefreshCameraStates(const std::optional<CameraInfo>& info) {
  if (!info) {
    core_->SetUserPassword("", "");
    return;
  }
  Update(info);
  SetProfileToUse(info->profile_to_use);
  // Both start empty, so settings that lack one of the properties clear it in the core.
  std::string user;
  std::string password;
  for (const CameraProperty& property : info->properties) {
    // Property names match in any case, "User" like "user"; if a name occurs twice, the later one
    // wins.
    const std::string name = AsciiLower(property.name);
    if (name == "user") user = property.value;
    if (name == "password") {
      Result<std::string> opened = OpenCameraPassword(property.value);
      if (!opened) {
        log::Error("{} - Attempt to decrypt password - {}", info->device_id, opened.error());
      }
      // A password that cannot be decrypted becomes empty and the user name stays, so the failure
      // shows up as refused access as well as in the log.
      password = opened.value_or("");
    }
  }
  // Set as a pair after the loop, so that this call never leaves the new user beside the old
  // password.
  core_->SetUserPassword(user, password);
}

void OnvifCamera::SetCameraInfo(const std::optional<CameraInfo>& info) {
  {
    const std::lock_guard lock(info_mutex_);
    info_ = info;
  }
  // Has to come before the fetch, which asks the camera with the credentials set here.
  RefreshCameraStates(info);
  FetchProfilesAfterChange();
}

// Keeps at most one fetch running. A change that arrives meanwhile just raises a flag, and the
// running task then goes round once more: three changes during one fetch cause one further fetch,
// not three.
void OnvifCamera::FetchProfilesAfterChange() {
  {
    const std::lock_guard lock(fetch_mutex_);
    if (fetching_) {
      fetch_again_ = true;
      return;
    }
    fetching_ = true;
  }
  const Status spawned = fetches_.Spawn([this](const Context& context) {
    while (true) {
      // Runs without the lock, so a change of settings does not wait for the camera to answer.
      core_->GetCachedOnvifProfiles(context, true).status.Ignore();  // Only to fill the cache.
      const std::lock_guard lock(fetch_mutex_);
      // Testing the flag and clearing `fetching_` happen under one lock. A change therefore either
      // raises the flag in time to be seen here or finds no fetch running and starts its own; in
      // between it would be lost.
      if (!std::exchange(fetch_again_, false) || context.Done()) {
        fetching_ = false;
        return;
      }
    }
  });
  if (!spawned) {
    // Without a thread the cache waits for the next choice.
    const std::lock_guard lock(fetch_mutex_);
    // Left set, it would make later changes wait for a task that does not exist, and none would
    // start a fetch again.
    fetching_ = false;
  }
}

// Returns a copy, since the settings may be replaced once the lock is released. No settings and an
// empty profile both mean the automatic one.
std::string OnvifCamera::GetCurrentCameraProfile() const {
  const std::lock_guard lock(info_mutex_);
  if (info_ && !info_->profile_to_use.empty()) return info_->profile_to_use;
  return std::string(kAutoProfileId);
}

std::string OnvifCamera::ProfileOf(const CaptureOptions& options) const {
  return options.use_profile.empty() ? GetCurrentCameraProfile() : options.use_profile;
}

// The lookup's status is not examined: a camera that yields no profiles still offers "Auto".
std::vector<CameraProfile> OnvifCamera::ListCameraProfiles() const {
  std::vector<CameraProfile> profiles{
      {std::string(kAutoProfileId), "Auto", "Automatically pick the best profile"}};
  for (const OnvifProfile& profile : core_->GetOnvifProfiles({}, false).profiles) {
    profiles.push_back({profile.Id(), profile.name, profile.Description()});
  }
  return profiles;
}

std::string OnvifCamera::DefaultDisplayName() const {
  const std::string name = core_->Device().name;
  return name.empty() ? fmt::format("Camera{}", core_->Address()) : DecodedName(name);
}

// With the automatic profile the choice has already fetched a trial picture, which is dropped; the
// one returned comes from a further call.
Result<Snapshot> OnvifCamera::TakeSnapshot(const Context& context, const CaptureOptions& options) {
  const SnapshotProvider provider =
      TRY(ChooseSnapshotProvider(context, ProfileOf(options), options.use_userinfo));
  return provider(context);
}

Result<Video> OnvifCamera::RecordVideo(const Context& context, const CaptureOptions& options,
                                       Duration duration, const std::string& folder,
                                       const std::string& file_name) {
  const VideoProvider provider =
      TRY(ChooseVideoProvider(context, ProfileOf(options), options.use_userinfo));
  FileBuilder file;
  // Without a file name the builder makes one up for this device inside `folder`; a given name is
  // used as the exact path there.
  if (file_name.empty()) {
    file.InDir(folder).AutomatedFor(DeviceId());
  } else {
    file = FileBuilder::FileAt(JoinPath(folder, file_name));
  }
  return provider(context, duration, file);
}

Result<Stream> OnvifCamera::StreamVideo() {
  // Looks for H264 alone. The address is returned as the core found it, without the step that adds
  // credentials for the providers.
  const auto found = TRY(core_->UriFirst({}, OnvifCore::UriStream, {WithEncoding("H264")}));
  return Stream{found.first.ToString()};
}

Status OnvifCamera::Refresh(const Context& context) {
  std::optional<CameraInfo> info;
  {
    // Copies the settings so that the lock is not held while the camera is asked.
    const std::lock_guard lock(info_mutex_);
    info = info_;
  }
  RefreshCameraStates(info);
  core_->GetCachedOnvifProfiles(context, true).status.Ignore();  // The cache keeps what it had.
  return {};
}

// Tries the snapshot address first and a frame of the MJPEG stream second. If neither trial works,
// an address that was at least found is still returned, and the caller's own attempt then tells
// what is wrong.
Result<SnapshotProvider> OnvifCamera::ChooseSnapshotProvider(
    const Context& context, const std::string& profile_id,
    const std::optional<Credentials>& credentials) {
  // Credentials that came with a request go into a clone, so other requests and the capture task
  // keep using the stored ones.
  const std::shared_ptr<OnvifCore> core =
      credentials ? core_->CloneForRequest({.use_userinfo = credentials}) : core_;
  const std::string tag = DeviceId();

  if (!IsAutomatic(profile_id)) {
    // The user's choice is not tried out, nor replaced by another profile when it fails.
    auto found = core->UriFirst(context, OnvifCore::UriSnapshot, {WithId(profile_id)});
    if (!found) return found.error().Wrap("use manual profile {}", profile_id);
    return Downloader(*core, core->WithCredentials(found->first));
  }

  log::Info("{} - Choosing snapshot strategy...", tag);
  auto by_snapshot = core->UriFirst(context, OnvifCore::UriSnapshot, {WithEncoding("JPEG")});
  if (!by_snapshot) {
    // Replaces the first answer entirely, so if this lookup fails too, its error is the one that
    // is logged and compared below.
    by_snapshot = core->UriFirst(context, OnvifCore::UriSnapshot, {WithEncoding("ANY")});
  }
  const auto try_snapshot = [&](const SnapshotProvider& provider) { return provider(context); };
  const auto downloader = TryStrategy<SnapshotProvider>(
      tag, "Snapshot URI as snapshot strategy", by_snapshot,
      [&](const auto& found) { return Downloader(*core, core->WithCredentials(found.first)); },
      try_snapshot);
  if (downloader.works) return *downloader.provider;

  const auto stream = TryStrategy<SnapshotProvider>(
      tag, "Stream URI as snapshot strategy",
      core->UriFirst(context, OnvifCore::UriStream, {WithEncoding("MJPEG")}),
      [&](const auto& found) {
        return StreamSnapshots(core->WithCredentials(found.first).ToString());
      },
      try_snapshot);
  if (stream.works) return *stream.provider;

  // Reached when no trial worked. If the snapshot request timed out, for instance, its provider is
  // returned here and may succeed at the next call.
  if (downloader.provider) return *downloader.provider;
  if (stream.provider) return *stream.provider;
  // Here both lookups failed. Refused credentials get an error of their own, which lets a caller
  // ask for the right password.
  if (BothRefused(downloader.lookup, stream.lookup)) return WrongUsernamePassword();
  return Error("no suitable snapshot strategy found");
}

// Works like the choice for snapshots, with H264 recorded as MP4 ahead of MJPEG recorded as AVI.
Result<VideoProvider> OnvifCamera::ChooseVideoProvider(
    const Context& context, const std::string& profile_id,
    const std::optional<Credentials>& credentials) {
  const std::shared_ptr<OnvifCore> core =
      credentials ? core_->CloneForRequest({.use_userinfo = credentials}) : core_;
  const std::string tag = DeviceId();

  if (!IsAutomatic(profile_id)) {
    const auto found = core->UriFirst(context, OnvifCore::UriStream, {WithId(profile_id)});
    if (!found) return found.error().Wrap("use manual profile {}", profile_id);
    const std::string url = core->WithCredentials(found->first).ToString();
    const std::string& encoding = found->second.encoding;
    // For a named profile its encoding picks the recorder; one that is neither JPEG nor H264 is
    // refused here, before any recording starts.
    if (WithEncoding("JPEG")(found->second)) return MjpegRecordings(url);
    if (WithEncoding("H264")(found->second)) return Mpeg4Recordings(url);
    return Errorf("unsupported encoding {}", encoding).Wrap("use manual profile {}", profile_id);
  }

  const auto try_recording = [&](std::string_view file_name) {
    // The reference to `context` is good because the trial runs before this method returns;
    // `file_name` views a string literal, which outlives it.
    return [&context, file_name](const VideoProvider& provider) {
      return RecordTrial(file_name,
                         [&](FileBuilder& file) { return provider(context, kTrialLength, file); });
    };
  };
  const auto mpeg4 = TryStrategy<VideoProvider>(
      tag, "MPEG4 as recording strategy",
      core->UriFirst(context, OnvifCore::UriStream, {WithEncoding("H264")}),
      [&](const auto& found) {
        return Mpeg4Recordings(core->WithCredentials(found.first).ToString());
      },
      try_recording("test.mp4"));
  if (mpeg4.works) return *mpeg4.provider;

  const auto mjpeg = TryStrategy<VideoProvider>(
      tag, "MJPEG as recording strategy",
      core->UriFirst(context, OnvifCore::UriStream, {WithEncoding("MJPEG")}),
      [&](const auto& found) {
        return MjpegRecordings(core->WithCredentials(found.first).ToString());
      },
      try_recording("test.avi"));
  if (mjpeg.works) return *mjpeg.provider;

  if (mpeg4.provider) return *mpeg4.provider;
  if (mjpeg.provider) return *mjpeg.provider;
  if (BothRefused(mpeg4.lookup, mjpeg.lookup)) return WrongUsernamePassword();
  return Error("no suitable video strategy found");
}

// Goes from reachability through access to a real capture and stops at the first failure, so the
// step it reports is the earliest one that went wrong.
std::optional<TestRoutineFailure> OnvifCamera::RunTestRoutine(const Context& context) {
  if (!core_->CheckReachable(context)) {
    return TestRoutineFailure{"Check reachability", "device is unreachable"};
  }
  if (const Status access = core_->CheckReadSystemAccess(context); !access) {
    std::string suggestion;
    // Missing and wrong credentials get different advice; other errors carry an empty suggestion.
    if (access.error().Is(kErrUnauthorized)) suggestion = "Please enter username and password";
    if (access.error().Is(kErrWrongUsernamePassword)) {
      suggestion = "The username or password is incorrect";
    }
    return TestRoutineFailure{"Retrieve camera info", access.error().Text(), suggestion};
  }
  const std::string profile = GetCurrentCameraProfile();
  // Tests the kind of capture that is set at the moment. Kinds other than picture and video pass
  // once access has been shown.
  switch (Settings().capture_type) {
    case CaptureType::kPicture: {
      const Result<SnapshotProvider> provider =
          ChooseSnapshotProvider(context, profile, std::nullopt);
      if (!provider) {
        return TestRoutineFailure{"Choose snapshot capturing strategy", provider.error().Text(),
                                  std::string(kSnapshotSuggestion)};
      }
      if (const Result<Snapshot> snapshot = (*provider)(context); !snapshot) {
        return TestRoutineFailure{
            "Take snapshot", snapshot.error().Text(),
            "Please verify the network and camera settings to ensure snapshot functionality via "
            "http or rtsp."};
      }
      return std::nullopt;
    }
    case CaptureType::kVideo: {
      const Result<VideoProvider> provider = ChooseVideoProvider(context, profile, std::nullopt);
      if (!provider) {
        return TestRoutineFailure{"Choose video capturing strategy", provider.error().Text(),
                                  std::string(kVideoSuggestion)};
      }
      // Records for a second with the chosen provider, even if the automatic choice has just done
      // the same, because that choice may also return one whose trial failed.
      const Result<Video> video = RecordTrial("test.video", [&](FileBuilder& file) {
        return (*provider)(context, kTrialLength, file);
      });
      if (!video) {
        return TestRoutineFailure{
            "Capture video", video.error().Text(),
            "Please verify the network and camera settings to ensure streaming functionality via "
            "rtsp."};
      }
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

// Returns the body of the background task for `type`, or nothing for a kind that this camera does
// not capture.
std::optional<CaptureTask> OnvifCamera::CaptureTaskFor(CaptureType type) {
  if (type == CaptureType::kPicture) {
    return [this](const Context& context) {
      const std::string tag = DeviceId();
      // Chosen once per run: a new profile or password takes effect in the task when it is started
      // again.
      const Result<SnapshotProvider> provider =
          ChooseSnapshotProvider(context, GetCurrentCameraProfile(), std::nullopt);
      // Ends the task, with the start and stop lines logged around the error so that the log shows
      // a run that ended at once.
      if (!provider) {
        log::Info("{} - Start capturing images", tag);
        log::Error("{} - Choose snapshot provider: {}", tag, provider.error());
        log::Info("{} - Stop capturing images", tag);
        return;
      }
      // Both callbacks refer to locals of this task, so they must not be called after the schedule
      // has returned.
      RunPictureSchedule(
          context,
          [&provider](const Context& fetching) -> Result<std::string> {
            // A failed fetch leaves through TRY as an error, which keeps it apart from a picture.
            return TRY((*provider)(fetching)).bytes;
          },
          [&tag](const Error& error) {
            log::Error("{} - Error when downloading image - {}", tag, error);
          });
    };
  }
  if (type == CaptureType::kVideo) {
    return [this](const Context& context) {
      const std::string tag = DeviceId();
      const Result<VideoProvider> provider =
          ChooseVideoProvider(context, GetCurrentCameraProfile(), std::nullopt);
      if (!provider) {
        log::Info("{} - Start capturing video", tag);
        log::Error("{} - Choose video provider: {}", tag, provider.error());
        log::Info("{} - Stop capturing video", tag);
        return;
      }
      RunVideoLoop(
          context,
          [this, &provider](const Context& recording, Duration duration,
                            FileBuilder& file) -> Status {
            const MediaSettings& media = Configuration::Get().media;
            // Done before each recording, so the file about to be written is not yet there to be
            // counted or removed. It covers both formats, as the strategy may have changed between
            // runs.
            if (media.purge_old_files) {
              CleanupOldFiles(media.max_video_kept_per_device, OutputFolder(), {"mp4", "avi"});
            }
            TRY((*provider)(recording, duration, file));
            return {};
          },
          kPauseAfterFailedRecording);
    };
  }
  return std::nullopt;
}

Result<std::shared_ptr<OnvifCamera>> NewOnvifCamera(const onvif::Device& device) {
  std::shared_ptr<OnvifCore> core = TRY(OnvifCore::Make(device));
  return std::make_shared<OnvifCamera>(std::move(core));
}

Result<CameraPointer> NewOnvifCameraFromEntry(const DeviceEntry& entry) {
  const auto* onvif_entry = dynamic_cast<const OnvifEntry*>(&entry);
  // The cast gives null for an entry of another kind, which becomes an error naming that kind.
  if (onvif_entry == nullptr) return Errorf("wrong entry type {} for ONVIF camera", entry.Type());
  return CameraPointer(TRY(NewOnvifCamera(onvif_entry->device)));
}

// Replacing the properties also empties the user and password. The chosen profile is not touched.
void CameraInfoSetDefaultForOnvifCamera(CameraInfo& info, const OnvifCamera& camera) {
  info.name = camera.DefaultDisplayName();
  info.capture_type = CaptureType::kPicture;
  info.interval = 1;
  info.store_image = false;
  info.draw_bounding_boxes = false;
  info.properties = DefaultProperties();
}

}  // namespace velmor::video
