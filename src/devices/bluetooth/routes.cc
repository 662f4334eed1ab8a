/*
 * Answers HTTP requests by calling the registry of present devices, the stored records, the
 * registrar and the bindings, and replies with their results as JSON. Reads of "/bles" show what
 * is in range now, while PUT and DELETE work on stored records, which may exist for a device that
 * is away. The handlers keep no state of their own: each captures references to the objects in the
 * targets, and errors travel back as Results.
 */
#include "devices/bluetooth/routes.h"

#include <optional>

#include "base/text.h"
#include "devices/common/api/replies.h"
#include "devices/common/api/routes.h"
#include "devices/common/summary.h"
#include "platform/rest/health.h"
#include "platform/rest/replies.h"
#include "value/json.h"

namespace velmor::ble {
namespace {

using devices::BodyMode;
using devices::DecodeBody;
using devices::Reply;

// Applies when the body is empty or has no "Duration"; an explicit 0 does not get it.
constexpr int64_t kDefaultDiscoverySeconds = 30;

struct DiscoveryOutput {
  bool on = false;
  static constexpr auto kFields = Fields(Field("On", &DiscoveryOutput::on));
};

// Optional, so that a missing duration (30 seconds) differs from 0 (a window without an end).
struct DiscoveryOnInput {
  std::optional<int64_t> duration;
  static constexpr auto kFields = Fields(Field("Duration", &DiscoveryOnInput::duration));
};

struct DeviceRecord {
  DeviceBasic basic;
  std::vector<std::string> supported_kind_ids;
  std::string ble_mode;

  static constexpr auto kFields = Fields(
      Embed(&DeviceRecord::basic), Field("SupportedKindIds", &DeviceRecord::supported_kind_ids),
      Field("BleMode", &DeviceRecord::ble_mode));
};

// A field that the client leaves out stays empty, and the PUT handler then leaves it out of the
// change.
struct UpdateDeviceBasicInput {
  std::optional<std::string> name;
  std::optional<std::vector<devices::DeviceProperty>> properties;

  static constexpr auto kFields =
      Fields(Field("Name", &UpdateDeviceBasicInput::name),
             Field("DeviceProperties", &UpdateDeviceBasicInput::properties));
};

DeviceRecord Describe(const BleDevice& device) {
  return {device.GetDeviceBasic(), device.SupportedKindIds(),
          std::string(BleModeName(device.Mode()))};
}

// Addresses are kept in upper case; clients may send them in either.
std::string DeviceId(const http::Request& request) {
  return AsciiUpper(request.Variable("deviceId"));
}

// Reads the flag after the caller's change, so a change made by another thread in between shows in
// the reply.
Result<http::Response> DiscoveryState(const DeviceRegistrar& registrar) {
  return Reply(DiscoveryOutput{registrar.IsBleDiscoveryEnabled()});
}

}  // namespace

// The local references bind to the caller's objects and not to this frame, so the lambdas may go
// on using them after the return.
http::Router BluetoothRoutes(const RouteTargets& targets) {
  BleComponent& devices = targets.devices;
  DeviceRegistrar& registrar = targets.registrar;
  DeviceRecords& records = targets.records;
  devices::Bindings& bindings = targets.bindings;

  http::Router router;
  router.Use(devices::ErrorReplies());
  router.Get("/health", ServeHealth);
  devices::AddDataKindRoutes(router, SupportedDataKinds());

  router.Get("/summary/devices", [&devices, &bindings](http::Request&) -> Result<http::Response> {
    // One read of the bindings serves all the devices, and its failure ends the request before any
    // summary is built.
    const std::vector<devices::BindingPlace> all = TRY(bindings.GetStore().GetPlaces());
    std::vector<devices::DeviceSummary> summaries;
    for (const std::shared_ptr<BleDevice>& device : devices.GetBleDevices()) {
      summaries.push_back({device->DeviceId(), device->GetDeviceBasic().name, "BLE",
                           devices::LayoutsOf(device->DeviceId(), all)});
    }
    return Reply(summaries);
  });

  // Before "/bles/{deviceId}", which would take "discovery" for a device.
  router.Get("/bles/discovery", [&registrar](http::Request&) { return DiscoveryState(registrar); });
  router.Post("/bles/discovery/on", [&registrar](http::Request& request) -> Result<http::Response> {
    const Result<std::string> body = request.ReadBody();
    if (!body) return http::WithStatusUnlessMarked(http::kBadRequest, body.error());
    DiscoveryOnInput input;
    // An empty body is allowed and skips the decoding, which would reject it as no JSON.
    if (!body->empty()) {
      if (const Status read = velmor::DecodeBodyInto(request, *body, Readable(&input)); !read) {
        return http::WithStatusUnlessMarked(http::kBadRequest, read.error());
      }
    }
    const int64_t seconds = input.duration.value_or(kDefaultDiscoverySeconds);
    // The registrar ignores negative numbers, so they are sorted out here: 60 opens a window of a
    // minute, while 0 and -5 open one without an end.
    if (seconds > 0) {
      registrar.EnableBleDiscoveryDuration(seconds);
    } else {
      registrar.EnableBleDiscovery();
    }
    return DiscoveryState(registrar);
  });
  router.Post("/bles/discovery/off", [&registrar](http::Request&) {
    registrar.DisableBleDiscovery();
    return DiscoveryState(registrar);
  });

  router.Get("/bles", [&devices](http::Request&) {
    std::vector<DeviceRecord> listed;
    for (const std::shared_ptr<BleDevice>& device : devices.GetBleDevices()) {
      listed.push_back(Describe(*device));
    }
    return Reply(listed);
  });
  router.Get("/bles/{deviceId}", [&devices](http::Request& request) -> Result<http::Response> {
    const std::shared_ptr<BleDevice> device = devices.GetBleDevice(DeviceId(request));
    // The shared pointer keeps the device alive while it is described, even if the watcher drops
    // it meanwhile.
    if (!device) return devices::kErrDeviceNotFound;
    return Reply(Describe(*device));
  });
  router.Put(
      "/bles/{deviceId}", [&devices, &records](http::Request& request) -> Result<http::Response> {
        const auto input = TRY(DecodeBody<UpdateDeviceBasicInput>(request, BodyMode::kWholeBody));
        // The answer shows the record as the body made it, which escapes can make several times
        // the body: its room is counted before anything is saved.
        TRY(velmor::HoldEncoded(request, input));
        RecordChange change{.name = input.name};
        // The first record of a device in range takes its model, which it told before it was kept.
        if (!TRY(records.IsStored(DeviceId(request)))) {
          if (const std::shared_ptr<BleDevice> device = devices.GetBleDevice(DeviceId(request))) {
            change.model_name = device->GetDeviceBasic().model_name;
          }
        }
        if (input.properties) change.properties = *input.properties;
        TRY(records.Save(DeviceId(request), change));
        // Read back from the store and not built from the input, so the reply also has what the
        // body did not mention.
        return Reply(TRY(records.Get(DeviceId(request))));
      });
  router.Delete("/bles/{deviceId}", [&records](http::Request& request) -> Result<http::Response> {
    // Clients take a missing record for a failure of the manager.
    if (const Status deleted = records.Delete(DeviceId(request)); !deleted) {
      // Only the missing record is turned into a 500; other errors pass on unchanged.
      return deleted.error().Is(devices::kErrDeviceInfoNotFound)
                 ? http::WithStatus(http::kInternalServerError, deleted.error())
                 : deleted.error();
    }
    return devices::DoneReply();
  });

  devices::AddBindingRoutes(router, bindings, {.put_repeats_id = false, .serve_patch = false});
  return router;
}

}  // namespace velmor::ble
