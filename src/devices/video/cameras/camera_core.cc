/*
 * Keeps a camera's records, observers and capture task, and provides the loops that such a task
 * can run. Capture() has StartCapture() ask the derived kind for a task and spawn it; the picture
 * loops pass fetched bytes through PictureEvent() to Notify(), and the video loop gives each
 * recording a new file. A switch from outside takes switch_mutex_, then capture_mutex_, and mutex_
 * last, for the records. The observer list has its own lock, which is not held while observers
 * run.
 */
#include "devices/video/cameras/camera_core.h"

#include <algorithm>

#include "base/channel.h"
#include "base/numbers.h"
#include "base/path.h"
#include "devices/video/settings/configuration.h"
#include "platform/log/log.h"

namespace velmor::video {
namespace {

constexpr Duration kRecordingLength = 3600s;
// At an interval of 0 or less, a source that fails at once would otherwise be asked again at once.
constexpr Duration kPauseAfterFailedFetch = 1s;

// Stored intervals are any number of seconds; beyond a century they would no longer fit the
// arithmetic of the pauses, which would then come out as none at all.
constexpr int64_t kLongestIntervalSeconds = int64_t{100} * 365 * 24 * 3600;

// Negative values become 0, so a stored -3 means back to back, and int64_t{1} << 62 becomes
// 3,153,600,000 seconds.
Duration PictureInterval(int64_t seconds) {
  return std::chrono::seconds(std::clamp<int64_t>(seconds, 0, kLongestIntervalSeconds));
}

}  // namespace

// The clock is kept by reference, so it must outlive the camera.
CameraCore::CameraCore(CameraInformation info, CameraSettings settings, CameraProperties properties,
                       Clock& clock)
    : clock_(clock),
      info_(std::move(info)),
      settings_(std::move(settings)),
      properties_(std::move(properties)) {}

// The derived part is already gone here. Its own destructor has called Destroy(), so this call
// finds the flag off and no task left to wait for.
CameraCore::~CameraCore() { Destroy(); }

namespace {

// The camera whose capture task runs on this thread, if any.
thread_local const CameraCore* capturing_camera = nullptr;

}  // namespace

void CameraCore::Capture(bool on) {
  // The mark names one camera: an observer of this camera that switches another one takes the path
  // from outside for that other camera.
  if (capturing_camera == this) {
    // An observer during its event: the task cannot wait for itself, so switching off only
    // cancels it, and whoever switches next from outside waits for it to end.
    const std::lock_guard capture_lock(capture_mutex_);
    // A switch from outside clears the flag under the same lock as it takes capture_task_ away. An
    // observer that switches off while that switch waits therefore returns here and does not touch
    // the empty pointer.
    if (on == Settings().enabled) return;
    if (on) {
      StartCapture();
      return;
    }
    capture_task_->Cancel();
    // The group is kept because destroying it would wait for the very task that is running this
    // line.
    stopped_task_ = std::move(capture_task_);
    SetEnabled(false);
    return;
  }

  // From outside, one switch after another. The waits for a task happen outside the capture lock,
  // which the task's observers take when they switch; a task that one of them stopped is waited
  // for first, so that one task runs at a time.
  const std::lock_guard switch_lock(switch_mutex_);
  std::unique_ptr<TaskGroup> ending;
  while (true) {
    {
      const std::lock_guard capture_lock(capture_mutex_);
      ending = std::move(stopped_task_);
      // A stopped task is collected even when the flag already has the wanted value. Destroy()
      // after an observer switched off thus still waits for the task before it returns, and
      // switching on waits in the first round and starts in the second, with the state read anew.
      if (!ending) {
        if (on == Settings().enabled) return;
        if (on) {
          StartCapture();
          return;
        }
        // Null for a task that ended by itself after a failed set-up.
        ending = std::move(capture_task_);
        SetEnabled(false);
        break;
      }
    }
    ending.reset();
  }
  if (ending) ending->Stop();
}

// The flag goes on before the task is looked up, so a type without a task still counts as switched
// on. The type is read only here: a change by Update() during capture takes effect at the next
// start.
void CameraCore::StartCapture() {
  SetEnabled(true);
  std::optional<CaptureTask> task = CaptureTaskFor(Settings().capture_type);
  if (!task) return;
  capture_task_ = std::make_unique<TaskGroup>();
  const Status started =
      capture_task_->Spawn([this, task = std::move(*task)](const Context& context) {
        // Only code called on the capture task itself is recognised as inside.
        // RunPictureSchedule() calls `fetch` and `on_failure` on another task, so those must not
        // switch capture off: they would wait for themselves.
        capturing_camera = this;
        task(context);
        capturing_camera = nullptr;
      });
  if (!started) {
    log::Error("{} - Start capture task: {}", DeviceId(), started.error());
  }
}

// Both callers hold capture_mutex_, so other switches see the flag and the task change together.
void CameraCore::SetEnabled(bool enabled) {
  const std::lock_guard lock(mutex_);
  settings_.enabled = enabled;
}

// Observers are compared by pointer. A published list is not modified but replaced by a changed
// copy, because Notify() walks it without the lock.
void CameraCore::Register(std::shared_ptr<EventObserver> observer) {
  const std::lock_guard lock(observers_mutex_);
  if (std::ranges::find(*observers_, observer) != observers_->end()) return;
  auto changed = std::make_shared<Observers>(*observers_);
  changed->push_back(std::move(observer));
  observers_ = std::move(changed);
}

void CameraCore::Deregister(const EventObserver& observer) {
  const std::lock_guard lock(observers_mutex_);
  auto changed = std::make_shared<Observers>(*observers_);
  std::erase_if(*changed, [&](const auto& held) { return held.get() == &observer; });
  observers_ = std::move(changed);
}

void CameraCore::DeregisterAll() {
  const std::lock_guard lock(observers_mutex_);
  observers_ = std::make_shared<const Observers>();
}

// Observers run without the lock, so they may register or deregister during their event. One that
// is removed meanwhile can still get the current event; the shared list keeps it alive until then.
void CameraCore::Notify(const Event& event) {
  std::shared_ptr<const Observers> observers;
  {
    const std::lock_guard lock(observers_mutex_);
    observers = observers_;
  }
  for (const std::shared_ptr<EventObserver>& observer : *observers) observer->OnNotify(event);
}

CameraProperties CameraCore::DeviceProperties() const {
  const std::lock_guard lock(mutex_);
  return properties_;
}

CameraInformation CameraCore::Info() const {
  const std::lock_guard lock(mutex_);
  return info_;
}

CameraSettings CameraCore::Settings() const {
  const std::lock_guard lock(mutex_);
  return settings_;
}

std::string CameraCore::DeviceId() const {
  const std::lock_guard lock(mutex_);
  return info_.device_id;
}

void CameraCore::Update(const std::optional<CameraInfo>& info) {
  if (!info) return;
  // One hold of the lock covers the whole change, so Settings() cannot return a new interval with
  // an old capture type.
  const std::lock_guard lock(mutex_);
  if (!info->name.empty()) info_.name = info->name;
  settings_.capture_type = info->capture_type;
  settings_.store_image = info->store_image;
  settings_.draw_bounding_boxes = info->draw_bounding_boxes;
  settings_.interval = info->interval;  // Any number: 0 and below fetch back to back.
  // If a name is stored twice, the later value stays.
  for (const CameraProperty& stored : info->properties) {
    const auto own = std::ranges::find(properties_, stored.name, &CameraProperty::name);
    if (own != properties_.end()) own->value = stored.value;
  }
}

void CameraCore::SetPropertyValue(std::string_view name, std::string_view value) {
  const std::lock_guard lock(mutex_);
  const auto property = std::ranges::find(properties_, name, &CameraProperty::name);
  if (property != properties_.end()) property->value = value;
}

std::optional<std::string> CameraCore::GetPropertyValue(std::string_view name) const {
  const std::lock_guard lock(mutex_);
  const auto property = std::ranges::find(properties_, name, &CameraProperty::name);
  if (property == properties_.end()) return std::nullopt;
  return property->value;
}

bool CameraCore::GetPropertyFlag(std::string_view name) const {
  const std::optional<std::string> value = GetPropertyValue(name);
  // Text that does not parse as a flag also counts as false.
  return value && ParseBool(*value).value_or(false);
}

void CameraCore::SetProperties(CameraProperties properties) {
  const std::lock_guard lock(mutex_);
  properties_ = std::move(properties);
}

void CameraCore::SetName(std::string name) {
  const std::lock_guard lock(mutex_);
  info_.name = std::move(name);
}

void CameraCore::SetProfileToUse(std::string profile) {
  const std::lock_guard lock(mutex_);
  settings_.profile_to_use = std::move(profile);
}

// A running loop keeps the id it copied at its start for its log lines and automated file names,
// while PictureEvent() and OutputFolder() read the new one at once.
void CameraCore::SetDeviceId(std::string device_id) {
  const std::lock_guard lock(mutex_);
  info_.device_id = std::move(device_id);
}

std::string CameraCore::OutputFolder() const {
  const CameraSettings settings = Settings();
  // A set folder is used as it is, without the device id, so cameras given the same one share it.
  if (!settings.output_dir.empty()) return settings.output_dir;
  return JoinPath(Configuration::Get().media.dir, PathElement(DeviceId()));
}

Event CameraCore::PictureEvent(std::string bytes) const {
  const CameraSettings settings = Settings();
  return {.device_id = DeviceId(),
          .payload = {.store_image = settings.store_image,
                      .draw_bb = settings.draw_bounding_boxes,
                      .snapshot = {.create_date = clock_.Now(), .bytes = std::move(bytes)}}};
}

void CameraCore::RunPictureLoop(const Context& context, const PictureFetch& fetch,
                                const std::function<void(const Error&)>& on_failure) {
  const std::string device_id = DeviceId();
  log::Info("{} - Start capturing images", device_id);
  while (!context.Done()) {
    const Duration started = clock_.Elapsed();
    // Read in each round, so a changed interval counts from the next fetch.
    const Duration interval = PictureInterval(Settings().interval);
    Result<std::string> picture = fetch(context);
    if (context.Done()) break;  // What the fetch brought after the stop is dropped.

    // With an interval of 5 s and a fetch of 2 s, 3 s remain. After a fetch of 7 s the result is
    // -2 s: the next one starts at once, and the missed time is not made up.
    Duration pause = started + interval - clock_.Elapsed();
    if (picture) {
      Notify(PictureEvent(std::move(*picture)));
      log::Debug("{} - Snapshot event sent", device_id);
      // Computed again because the observers' time also counts towards the interval.
      pause = started + interval - clock_.Elapsed();
    } else {
      on_failure(picture.error());
      if (interval <= Duration::zero()) pause = kPauseAfterFailedFetch;
    }
    if (pause > Duration::zero() && !clock_.Sleep(context, pause)) break;
  }
  log::Info("{} - Stop capturing images", device_id);
}

void CameraCore::RunPictureSchedule(const Context& context, const PictureFetch& fetch,
                                    const std::function<void(const Error&)>& on_failure) {
  const std::string device_id = DeviceId();
  log::Info("{} - Start capturing images", device_id);
  const Duration interval = PictureInterval(Settings().interval);
  // Declared before the task group, whose task uses it by reference and has ended when the group's
  // scope closes.
  Channel<std::string> pictures(1);
  {
    TaskGroup fetches(context);
    const Status started = fetches.Spawn([&](const Context& fetching) {
      while (!fetching.Done()) {
        const Duration started_at = clock_.Elapsed();
        Result<std::string> picture = fetch(fetching);
        if (fetching.Done()) break;
        Duration pause = started_at + interval - clock_.Elapsed();
        if (picture) {
          // The oldest waiting picture wins: while the observer holds picture 1 and 2 waits, 3 and
          // 4 are dropped.
          pictures.TrySend(std::move(*picture));  // Dropped while the observer has one waiting.
        } else {
          on_failure(picture.error());
          if (interval <= Duration::zero()) pause = kPauseAfterFailedFetch;
        }
        if (pause > Duration::zero() && !clock_.Sleep(fetching, pause)) break;
      }
      // Wakes the receiving loop when the fetching ends.
      pictures.Close();
    });
    if (!started) log::Error("{} - Start fetch task: {}", device_id, started.error());
    // Skipped when the fetch task did not start, since nothing would then send a picture or close
    // the channel.
    while (started) {
      Result<std::string> picture = pictures.Receive(context);
      if (!picture || context.Done()) break;
      Notify(PictureEvent(std::move(*picture)));
      log::Debug("{} - Snapshot event sent", device_id);
    }
  }
  log::Info("{} - Stop capturing images", device_id);
}

void CameraCore::RunVideoLoop(const Context& context, const Recording& record, Duration pause) {
  const std::string device_id = DeviceId();
  log::Info("{} - Start capturing video", device_id);
  while (!context.Done()) {
    FileBuilder file;
    // The folder is worked out for each file, so a recording that runs past midnight stays in the
    // folder of the day it began.
    file.InDir(JoinPath(OutputFolder(), DateFolderName())).AutomatedFor(device_id);
    const Status recorded = record(context, kRecordingLength, file);
    // A recording cut short by the stop is not logged as a failure.
    if (context.Done()) break;
    if (!recorded) {
      log::Error("{} - Record video: {}", device_id, recorded.error());
      if (!clock_.Sleep(context, pause)) break;
    }
  }
  log::Info("{} - Stop capturing video", device_id);
}

}  // namespace velmor::video
