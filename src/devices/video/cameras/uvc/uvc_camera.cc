#include "devices/video/cameras/uvc/uvc_camera.h"

#include <fmt/format.h>

#include "base/path.h"
#include "platform/log/log.h"

namespace velmor::video {
namespace {

constexpr Duration kPauseAfterFailedRecording = 30s;

std::string NameOf(const UvcCore& core) {
  return core.product_name.empty() ? "USB Camera" : core.product_name;
}

}  // namespace

UvcCamera::UvcCamera(std::unique_ptr<UvcCore> core, Clock& clock)
    : CameraCore({.model_name = "UVCCamera",
                  .name = NameOf(*core),
                  .device_id = "Camera" + core->entry_id,
                  .category = CameraCategory::kUvc},
                 {.capture_type = CaptureType::kPicture, .interval = 1}, {}, clock),
      core_(std::move(core)) {}

UvcCamera::~UvcCamera() { Destroy(); }

void UvcCamera::SetCameraInfo(const std::optional<CameraInfo>& info) {
  if (!info) return;
  Update(info);
  SetProperties(info->properties);
}

std::string UvcCamera::DefaultDisplayName() const {
  if (!core_->product_name.empty()) return core_->product_name;
  return fmt::format("USB Camera {}.{}", core_->vendor_id, core_->product_id);
}

UvcStream UvcCamera::ChooseDefaultProvider() {
  log::Info("{} - Use default strategy", DeviceId());
  return UvcStream(*core_);
}

Result<Snapshot> UvcCamera::TakeSnapshot(const Context& context,
                                         const CaptureOptions& /*options*/) {
  return ChooseDefaultProvider().TakeSnapshot(context);
}

Result<Video> UvcCamera::RecordVideo(const Context& context, const CaptureOptions& /*options*/,
                                     Duration duration, const std::string& folder,
                                     const std::string& file_name) {
  UvcStream stream = ChooseDefaultProvider();
  FileBuilder file = file_name.empty() ? FileBuilder().InDir(folder).AutomatedFor(DeviceId())
                                       : FileBuilder::FileAt(JoinPath(folder, file_name));
  return stream.RecordVideo(context, duration, file);
}

Result<Stream> UvcCamera::StreamVideo() { return Error("RTSP uri not supported"); }

std::optional<TestRoutineFailure> UvcCamera::RunTestRoutine(const Context& /*context*/) {
  if (core_->IsUsing()) return std::nullopt;
  if (const Status opened = core_->Open(); !opened) {
    const std::string problem = opened.error().Text();
    std::string suggestion;
    if (problem == "busy") suggestion = "Try to reconnect with a different port";
    if (problem == "io error") {
      suggestion = "Please check whether libusb compatible driver is installed";
    }
    // A failed Open() holds nothing; a Close() here could close the camera under a capture that
    // opened it meanwhile.
    return TestRoutineFailure{"Acquire device", problem, suggestion};
  }
  core_->Close();
  return std::nullopt;
}

std::optional<CaptureTask> UvcCamera::CaptureTaskFor(CaptureType type) {
  switch (type) {
    case CaptureType::kPicture:
      return [this](const Context& context) {
        UvcStream stream = ChooseDefaultProvider();
        RunPictureLoop(
            context,
            [&stream](const Context& fetching) -> Result<std::string> {
              return std::move(TRY(stream.TakeSnapshot(fetching)).bytes);
            },
            [this](const Error& error) {
              log::Error("{} - Take snapshot: {}", DeviceId(), error);
            });
      };
    case CaptureType::kVideo:
      return [this](const Context& context) {
        UvcStream stream = ChooseDefaultProvider();
        RunVideoLoop(
            context,
            [&stream](const Context& recording, Duration duration, FileBuilder& file) -> Status {
              TRY(stream.RecordVideo(recording, duration, file));
              return {};
            },
            kPauseAfterFailedRecording);
      };
    default:
      return std::nullopt;
  }
}

Result<CameraPointer> NewUvcCameraFromEntry(const DeviceEntry& entry) {
  const auto* uvc_entry = dynamic_cast<const UvcEntry*>(&entry);
  if (uvc_entry == nullptr) return Errorf("wrong entry type {} for UVC camera", entry.Type());
  std::unique_ptr<UvcCore> core = TRY(UvcCore::New(uvc_entry->vendor_id, uvc_entry->product_id,
                                                   uvc_entry->serial_number, uvc_entry->context));
  return std::make_shared<UvcCamera>(std::move(core));
}

void CameraInfoSetDefaultForUvcCamera(CameraInfo& info, const UvcCamera& camera) {
  info.name = camera.DefaultDisplayName();
  info.capture_type = CaptureType::kPicture;
  info.interval = 1;
  info.store_image = false;
  info.draw_bounding_boxes = false;
  info.properties.clear();
}

}  // namespace velmor::video
