#include "devices/video/api/camera_routes.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "devices/common/binding.h"
#include "devices/video/api/camera_records.h"
#include "devices/video/api/replies.h"

namespace velmor::video {
namespace {

using devices::BodyMode;
using devices::DecodeBody;
using devices::DoneReply;
using devices::Reply;

struct EntryInput {
  std::string type;
  std::string target;

  static constexpr auto kFields =
      Fields(Field("Type", &EntryInput::type), Field("Target", &EntryInput::target));
};

}  // namespace

void AddEntryRoutes(http::Router router, ManualEntries& entries) {
  // Ahead of "/entries/{enIdent}", which would take "types" as an identifier.
  router.Get("/entries/types", [](http::Request&) {
    return Reply(std::vector<std::string>(kManualEntryTypes.begin(), kManualEntryTypes.end()));
  });
  router.Get("/entries", [&entries](http::Request&) -> Result<http::Response> {
    return Reply(TRY(entries.GetAll()));
  });
  router.Post("/entries", [&entries](http::Request& request) -> Result<http::Response> {
    const EntryInput input = TRY(DecodeBody<EntryInput>(request, BodyMode::kFirstValue));
    return Reply(TRY(entries.Add(input.type, input.target)), http::kCreated);
  });
  router.Get("/entries/{enIdent}", [&entries](http::Request& request) -> Result<http::Response> {
    return Reply(TRY(entries.Get(request.Variable("enIdent"))));
  });
  router.Delete("/entries/{enIdent}", [&entries](http::Request& request) -> Result<http::Response> {
    TRY(entries.Remove(request.Variable("enIdent")));
    return DoneReply();
  });
}

void AddCameraRoutes(http::Router router, const CameraRouteTargets& targets) {
  router.Get("/cameras", [targets](http::Request&) -> Result<http::Response> {
    const EntriesByDevice entries = IndexByDevice(TRY(targets.entries.GetAll()));
    std::vector<CameraRecord> records;
    for (const CameraPointer& camera : targets.cameras.GetCameras()) {
      records.push_back(DescribeCamera(*camera, entries));
    }
    std::ranges::sort(records, {}, &CameraRecord::device_id);
    return Reply(records);
  });

  // Older clients add cameras here, and read replies and failures in the shared wrapper's form.
  http::Router wrapped = router.Group("", WrappedErrorReplies());
  wrapped.Post("/cameras", [targets](http::Request& request) -> Result<http::Response> {
    const EntryInput input = TRY(ReadJson<EntryInput>(request));
    const ManualEntry entry = TRY(targets.entries.Add(input.type, input.target));
    // A camera that is not made at once answers 404, though its entry is stored.
    return JsonResponse(TRY(DescribeCamera(targets.cameras, targets.entries, entry.device_id)));
  });

  router.Get("/cameras/{deviceId}", [targets](http::Request& request) -> Result<http::Response> {
    return Reply(TRY(DescribeCamera(targets.cameras, targets.entries, DeviceId(request))));
  });
  // A change of a camera's settings and the camera's removal go one at a time: otherwise settings
  // saved between the removal's look and its deletion of the settings were lost, though their
  // change was answered as one stored for a camera to come.
  const auto removals = std::make_shared<std::mutex>();
  router.Put(
      "/cameras/{deviceId}", [targets, removals](http::Request& request) -> Result<http::Response> {
        const CameraSettingsInput input =
            TRY(DecodeBody<CameraSettingsInput>(request, BodyMode::kFirstValue));
        const CameraInfoChange change = TRY(ChangeOf(input));
        const std::lock_guard lock(*removals);
        TRY(targets.settings.Save(DeviceId(request), change));
        return Reply(TRY(DescribeCamera(targets.cameras, targets.entries, DeviceId(request))));
      });
  router.Delete("/cameras/{deviceId}",
                [targets, removals](http::Request& request) -> Result<http::Response> {
                  const std::lock_guard lock(*removals);
                  const CameraRecord camera =
                      TRY(DescribeCamera(targets.cameras, targets.entries, DeviceId(request)));
                  if (camera.entry) TRY(targets.entries.Remove(camera.entry->ident));
                  // The camera is gone either way; settings that were never stored are no failure.
                  (void)targets.settings.Delete(camera.device_id);
                  return DoneReply();
                });
}

}  // namespace velmor::video
