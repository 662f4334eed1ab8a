#include "services/admin/bluetooth/bluetooth_routes.h"

#include "base/text.h"
#include "platform/rest/replies.h"
#include "services/admin/containers/container_routes.h"
#include "services/admin/logging/service_log.h"
#include "services/admin/managers/manager_settings.h"
#include "services/admin/replies/envelope.h"
#include "services/admin/replies/gates.h"

namespace velmor::admin {
namespace {

struct BluetoothResponse {
  bool use_ble_advertise = false;
  bool power = false;
  bool scan = false;
  std::string enter_pin;
  std::optional<std::vector<BluetoothDevice>> devices;

  static constexpr auto kFields =
      Fields(Field("useBLEAdvertise", &BluetoothResponse::use_ble_advertise),
             Field("power", &BluetoothResponse::power), Field("scan", &BluetoothResponse::scan),
             Field("enterPIN", &BluetoothResponse::enter_pin).OmitEmpty(),
             Field("devices", &BluetoothResponse::devices));
};

struct AdvertiseRequest {
  std::optional<bool> use;
  static constexpr auto kFields = Fields(Field("use", &AdvertiseRequest::use));
};

struct ScanRequest {
  bool enabled = false;
  static constexpr auto kFields = Fields(Field("enabled", &ScanRequest::enabled));
};

BluetoothResponse ResponseOf(BluetoothState state) {
  return {.power = state.powered,
          .scan = state.discovering,
          .enter_pin = state.enter_pin ? state.enter_pin->pin : "",
          .devices = std::move(state.devices)};
}

http::Response BadRequest(const Error& cause) { return BareReply(400, kMessageBadRequest, cause); }

http::Response Internal(const Error& cause) { return BareReply(500, kMessageInternal, cause); }

// A device as the listing gave it; its address must be one.
Result<BluetoothDevice> ReadDevice(http::Request& request) {
  BluetoothDevice device = TRY(BindJson<BluetoothDevice>(request));
  if (!IsBluetoothAddress(device.addr)) {
    MarkBadBody(request);
    return Errorf("invalid device address {}", Quote(device.addr));
  }
  return device;
}

http::Response Reply(const Result<BluetoothState>& state) {
  if (!state) return Internal(state.error());
  return JsonResponse(ResponseOf(*state));
}

http::Response List(http::Request& request, const BluetoothRoutes& routes) {
  AccessGate caller = RequireAuthenticated(routes.access, request);
  if (!caller) return std::move(caller.refusal);
  Result<BluetoothState> state = routes.controller.GetBluetooth(request.GetContext());
  if (!state) return Internal(state.error());
  BluetoothResponse response = ResponseOf(std::move(*state));
  response.use_ble_advertise = ReadBLEConfFile().value_or(false);
  return JsonResponse(response);
}

http::Response SetAdvertise(http::Request& request, const BluetoothRoutes& routes) {
  AccessGate caller = RequireAdmin(routes.access, request);
  if (!caller) return std::move(caller.refusal);
  Result<AdvertiseRequest> body = BindJson<AdvertiseRequest>(request);
  if (body && !body->use) {
    MarkBadBody(request);
    body = Error("use is required");
  }
  if (!body) return BadRequest(body.error());
  // The restart is one of the container commands, which run one at a time.
  http::Response busy;
  std::optional<CommandFlag> flag = MarkDockerCmdRunning(routes.commands, busy);
  if (!flag) return busy;
  if (Result<bool> set = SetBLEAdvertise(*body->use); !set) return Internal(set.error());
  // Also when the flag stays as it was: the manager then reads the file afresh.
  const HostCommandResult restarted =
      routes.restart_bluetooth_manager(request.GetContext(), std::move(*flag));
  if (!restarted.status) {
    ServiceLog()->Print(restarted.output);
    return Internal(restarted.status.error());
  }
  return JsonResponse(std::string(kMessageSuccess));
}

http::Response Scan(http::Request& request, const BluetoothRoutes& routes) {
  AccessGate caller = RequireAdmin(routes.access, request);
  if (!caller) return std::move(caller.refusal);
  Result<ScanRequest> body = BindJson<ScanRequest>(request);
  if (!body) return BadRequest(body.error());
  return Reply(routes.controller.ScanBluetooth(request.GetContext(), body->enabled));
}

http::Response Connect(http::Request& request, const BluetoothRoutes& routes) {
  AccessGate caller = RequireAdmin(routes.access, request);
  if (!caller) return std::move(caller.refusal);
  Result<BluetoothDevice> device = ReadDevice(request);
  if (!device) return BadRequest(device.error());
  Result<BluetoothState> state = routes.controller.ConnectBluetooth(request.GetContext(), *device);
  if (!state) return Internal(state.error());
  const BluetoothResponse response = ResponseOf(std::move(*state));
  if (routes.debug) {
    ServiceLog()->Print(
        fmt::format("connectBluetooth reply: {}", json::Encode(response).value_or("")));
  }
  return JsonResponse(response);
}

using DeviceOperation = Result<BluetoothState> (BluetoothCtl::*)(const Context&,
                                                                 const BluetoothDevice&);

http::Response OnDevice(http::Request& request, const BluetoothRoutes& routes,
                        DeviceOperation operation) {
  AccessGate caller = RequireAdmin(routes.access, request);
  if (!caller) return std::move(caller.refusal);
  Result<BluetoothDevice> device = ReadDevice(request);
  if (!device) return BadRequest(device.error());
  return Reply((routes.controller.*operation)(request.GetContext(), *device));
}

}  // namespace

void AddBluetoothRoutes(http::Router& api, const BluetoothRoutes& routes) {
  api.Get("/getBluetooth", [&routes](http::Request& request) { return List(request, routes); });
  api.OutlivingClients().Post("/setBLEAdvertise", [&routes](http::Request& request) {
    return SetAdvertise(request, routes);
  });
  if (!routes.on_hub) return;
  api.Post("/scanBluetooth", [&routes](http::Request& request) { return Scan(request, routes); });
  api.Post("/connectBluetooth",
           [&routes](http::Request& request) { return Connect(request, routes); });
  api.Post("/disconnectBluetooth", [&routes](http::Request& request) {
    return OnDevice(request, routes, &BluetoothCtl::DisconnectBluetooth);
  });
  api.Post("/unregisterBluetooth", [&routes](http::Request& request) {
    return OnDevice(request, routes, &BluetoothCtl::UnregisterBluetooth);
  });
}

}  // namespace velmor::admin
