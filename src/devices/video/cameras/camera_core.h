// The part that every camera kind shares: its records under one lock, its observers, and the
// switch of its one capture task with the loops that such tasks run.
//
// A kind derives from CameraCore, tells which task each capture type runs, and calls Destroy()
// first in its destructor, so that no task outlives the members that it uses.

#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/task.h"
#include "devices/video/cameras/camera.h"
#include "devices/video/media/file_builder.h"

namespace velmor::video {

// Runs until its context ends.
using CaptureTask = std::function<void(const Context& context)>;

// Takes one picture, and gives its encoded bytes.
using PictureFetch = std::function<Result<std::string>(const Context& context)>;

// Records one file into `file` (whose extension the recording sets), for `duration`.
using Recording =
    std::function<Status(const Context& context, Duration duration, FileBuilder& file)>;

class CameraCore : public Camera {
 public:
  ~CameraCore() override;

  // May also be called by an observer during a picture event: switching off then cancels the
  // task without waiting, and the next switch from outside waits for it to end.
  void Capture(bool on) override;
  void Destroy() override { Capture(false); }

  void Register(std::shared_ptr<EventObserver> observer) override;
  void Deregister(const EventObserver& observer) override;
  void DeregisterAll() override;
  void Notify(const Event& event) override;

  CameraProperties DeviceProperties() const override;
  CameraInformation Info() const override;
  CameraSettings Settings() const override;

  std::string DeviceId() const;

  // The shared way of applying stored settings: a name that is not empty, the capture type, the
  // interval and the two picture flags; then the value of each stored property that the camera
  // has, by exact name. Nothing for none; the switch and the profile are not touched.
  void Update(const std::optional<CameraInfo>& info);

  // The first property of exactly that name; nothing when there is none.
  void SetPropertyValue(std::string_view name, std::string_view value);
  std::optional<std::string> GetPropertyValue(std::string_view name) const;
  // A property read as a flag ("1", "t", "T", "TRUE", "true", "True"); false when missing.
  bool GetPropertyFlag(std::string_view name) const;

  // Replaces the property list as a whole.
  void SetProperties(CameraProperties properties);

  void SetName(std::string name);
  void SetProfileToUse(std::string profile);
  void SetDeviceId(std::string device_id);

  // The folder of the camera's recordings: the output folder when one is set, else the camera's
  // folder below the media folder.
  std::string OutputFolder() const;

 protected:
  CameraCore(CameraInformation info, CameraSettings settings, CameraProperties properties,
             Clock& clock = Clock::System());

  // The task that capture of `type` runs; nothing for a type that this kind does not capture.
  // Called under the capture lock, when capture is switched on.
  virtual std::optional<CaptureTask> CaptureTaskFor(CaptureType type) = 0;

  // The picture task: fetches one picture every `Interval` seconds, from the start of one fetch
  // to that of the next, and hands each to the observers before it fetches the next; at an
  // interval of 0 or less the next fetch follows at once, or a second after a failed one. A
  // failure goes to `on_failure`.
  void RunPictureLoop(const Context& context, const PictureFetch& fetch,
                      const std::function<void(const Error&)>& on_failure);

  // As RunPictureLoop(), but the fetches run on a task of their own at the interval of the start,
  // so that a slow observer does not hold them up: the one picture that waits for the observer is
  // kept and those that come meanwhile are dropped. Ends after the fetch in flight.
  void RunPictureSchedule(const Context& context, const PictureFetch& fetch,
                          const std::function<void(const Error&)>& on_failure);

  // The video task: consecutive files of an hour in the day's folder below OutputFolder(), with
  // automated names. After a failed recording it waits `pause` before the next.
  void RunVideoLoop(const Context& context, const Recording& record, Duration pause);

  // The event of a picture just taken, with the picture flags as they are now.
  Event PictureEvent(std::string bytes) const;

  Clock& clock_;

 private:
  void SetEnabled(bool enabled);
  // Switches on, under the capture lock.
  void StartCapture();

  mutable std::mutex mutex_;
  CameraInformation info_;
  CameraSettings settings_;
  CameraProperties properties_;

  using Observers = std::vector<std::shared_ptr<EventObserver>>;
  mutable std::mutex observers_mutex_;
  std::shared_ptr<const Observers> observers_ = std::make_shared<const Observers>();

  // Held by a switch from outside for as long as it lasts, waits for the task included.
  std::mutex switch_mutex_;
  // Held briefly, also by observers that switch during their event.
  std::mutex capture_mutex_;
  std::unique_ptr<TaskGroup> capture_task_;
  // A task switched off from within itself, by an observer: cancelled, not yet waited for.
  std::unique_ptr<TaskGroup> stopped_task_;
};

}  // namespace velmor::video
