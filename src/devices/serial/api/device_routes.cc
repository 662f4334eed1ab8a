#include "devices/serial/api/device_routes.h"

#include <iterator>
#include <utility>

#include "base/text.h"
#include "devices/common/api/replies.h"
#include "devices/common/summary.h"
#include "devices/serial/api/records.h"

namespace velmor::serial {
namespace {

using devices::BodyMode;
using devices::DecodeBody;
using devices::Reply;

struct ActionInput {
  std::string name;
  Object args;

  static constexpr auto kFields =
      Fields(Field("Name", &ActionInput::name), Field("Args", &ActionInput::args));
};

// Clients of the renaming routes get a line feed after the JSON, that of an error too.
Result<http::Response> EndWithLineFeed(http::Request& request, const http::Handler& next) {
  http::Response response = TRY(devices::ErrorReplies()(request, next));
  response.body += '\n';
  return response;
}

Result<http::Response> ReplyWithDevice(const http::Request& request, const StatusStore& statuses,
                                       const DeviceList& devices) {
  const std::shared_ptr<Device> device = TRY(FindDevice(devices, request.Variable("deviceId")));
  return Reply(RecordMaker(statuses).Describe(*device));
}

Result<Value> RunAction(const Context& context, Device& device, const ActionInput& input) {
  const Actions actions = device.GetActions();
  const auto action = actions.find(input.name);
  Result<Value> output =
      action != actions.end() ? action->second(context, Args(input.args)) : kErrInvalidAction;
  if (output.Is(kErrInvalidAction) || output.Is(kErrInvalidActionParams)) {
    return http::WithStatus(http::kBadRequest, output.error());
  }
  return output;
}

Result<http::Response> ListSummaries(const std::vector<DeviceGroup>& groups) {
  std::vector<devices::DeviceSummary> summaries;
  for (const DeviceGroup& group : groups) {
    const std::vector<devices::BindingPlace> places = TRY(group.bindings.GetPlaces());
    for (const std::shared_ptr<Device>& device : group.list()) {
      const DeviceBasic basic = device->GetBasic();
      summaries.push_back({basic.device_id, basic.name, std::string(group.summary_type),
                           devices::LayoutsOf(basic.device_id, places)});
    }
  }
  return Reply(summaries);
}

Result<http::Response> ListBindings(const std::vector<DeviceGroup>& groups) {
  std::vector<devices::Binding> bindings;
  for (const DeviceGroup& group : groups) {
    std::ranges::move(TRY(group.bindings.GetAll()), std::back_inserter(bindings));
  }

  // The one list that is null when it is empty.
  return bindings.empty() ? Reply(Value()) : Reply(bindings);
}

}  // namespace

http::Handler RenameHandler(DeviceRecords& records, StatusStore statuses, DeviceLister list) {
  const auto rename = [&records, statuses = std::move(statuses),
                       list = std::move(list)](http::Request& request) -> Result<http::Response> {
    const DeviceBasic input = TRY(DecodeBody<DeviceBasic>(request, BodyMode::kFirstValue));
    TRY(records.Save(request.Variable("deviceId"), {.name = input.name}));
    return ReplyWithDevice(request, statuses, list());
  };
  return http::Wrap(EndWithLineFeed, rename);
}

http::Handler ForgetHandler(DeviceRecords& records) {
  return [&records](http::Request& request) -> Result<http::Response> {
    TRY(records.Delete(request.Variable("deviceId")));
    return devices::DoneReply();
  };
}

void AddSerialDeviceRoutes(http::Router router, DeviceRecords& records, const StatusStore& statuses,
                           const DeviceLister& list) {
  router.Get("/serial/devices", [statuses, list](http::Request& /*request*/) {
    return Reply(RecordMaker(statuses).Describe(list()));
  });
  router.Get("/serial/devices/{deviceId}", [statuses, list](http::Request& request) {
    return ReplyWithDevice(request, statuses, list());
  });
  router.Put("/serial/devices/{deviceId}", RenameHandler(records, statuses, list));
  router.Delete("/serial/devices/{deviceId}", ForgetHandler(records));
}

void AddTypeRoutes(http::Router router, const StatusStore& statuses, DeviceLister list,
                   std::vector<NamedType> types) {
  const auto devices_of_type = [list = std::move(list), types = std::move(types)](
                                   const http::Request& request) -> Result<DeviceList> {
    const auto type =
        std::ranges::find(types, AsciiLower(request.Variable("type")), &NamedType::name);
    if (type == types.end())
      return http::WithStatus(http::kNotFound, Error("unsupport device type"));

    DeviceList devices = list();
    std::erase_if(devices, [&type](const auto& device) { return !type->includes(*device); });
    return devices;
  };

  router.Get("/types/{type}", [=](http::Request& request) -> Result<http::Response> {
    return Reply(RecordMaker(statuses).Describe(TRY(devices_of_type(request))));
  });

  // Here a type that does not exist is one without that device.
  router.Get("/types/{type}/{deviceId}", [=](http::Request& request) {
    return ReplyWithDevice(request, statuses, devices_of_type(request).value_or(DeviceList()));
  });

  router.Post(
      "/types/{type}/{deviceId}/action", [=](http::Request& request) -> Result<http::Response> {
        const ActionInput input = TRY(DecodeBody<ActionInput>(request, BodyMode::kFirstValue));
        const DeviceList devices = TRY(devices_of_type(request));
        const std::shared_ptr<Device> device =
            TRY(FindDevice(devices, request.Variable("deviceId")));
        const Value output = TRY(RunAction(request.GetContext(), *device, input));
        return Reply(Value(Object{{"Name", input.name}, {"Output", output}}));
      });
}

void AddOverviewRoutes(http::Router router, const std::vector<DeviceGroup>& groups) {
  router.Get("/summary/devices",
             [groups](http::Request& /*request*/) { return ListSummaries(groups); });
  router.Get("/virtuals", [groups](http::Request& /*request*/) { return ListBindings(groups); });
}

}  // namespace velmor::serial
