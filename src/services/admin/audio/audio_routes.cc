#include "services/admin/audio/audio_routes.h"

#include "platform/rest/replies.h"
#include "services/admin/audio/audio_control.h"
#include "services/admin/containers/container_routes.h"
#include "services/admin/logging/service_log.h"
#include "services/admin/replies/envelope.h"
#include "services/admin/replies/gates.h"

namespace velmor::admin {
namespace {

// An output as the routes show it, and as their bodies name it.
struct AudioDeviceReply {
  int64_t index = 0;
  std::string name;
  std::string description;
  bool is_default = false;

  static constexpr auto kFields =
      Fields(Field("Index", &AudioDeviceReply::index), Field("Name", &AudioDeviceReply::name),
             Field("Description", &AudioDeviceReply::description),
             Field("Default", &AudioDeviceReply::is_default));
};

int StatusCodeForError(const Error& error) { return error.Is(kErrAudioDeviceNotFound) ? 404 : 500; }

http::Response Failed(const Error& error) {
  return BareReply(StatusCodeForError(error), error.Text(), error);
}

// Every output, "Default" set on those named as the default one.
Result<std::vector<AudioDeviceReply>> ApiAudioDevices(const Context& context) {
  const AudioCtl audio;
  const std::vector<AudioDevice> devices = TRY(audio.ListDevice(context));
  const std::string current = TRY(audio.CurrentDevice(context));
  std::vector<AudioDeviceReply> replies;
  for (const AudioDevice& device : devices) {
    replies.push_back({.index = device.index,
                       .name = device.name,
                       .description = device.description,
                       .is_default = device.name == current});
  }
  return replies;
}

Result<AudioDeviceReply> ApiAudioDeviceByName(const Context& context, std::string_view name) {
  for (AudioDeviceReply& device : TRY(ApiAudioDevices(context))) {
    if (device.name == name) return std::move(device);
  }
  return AudioDeviceNotFoundError(name);
}

http::Response List(http::Request& request, const AudioRoutes& routes) {
  AccessGate caller = RequireAdmin(routes.access, request);
  if (!caller) return std::move(caller.refusal);
  Result<std::vector<AudioDeviceReply>> devices = ApiAudioDevices(request.GetContext());
  if (!devices) return Failed(devices.error());
  return JsonResponse(*devices);
}

http::Response Use(http::Request& request, const AudioRoutes& routes) {
  AccessGate caller = RequireAdmin(routes.access, request);
  if (!caller) return std::move(caller.refusal);
  Result<AudioDeviceReply> body = BindJson<AudioDeviceReply>(request);
  if (!body) return BareReply(400, kMessageBadRequest, body.error());
  // The restart is one of the container commands, which run one at a time.
  http::Response busy;
  std::optional<CommandFlag> flag = MarkDockerCmdRunning(routes.commands, busy);
  if (!flag) return busy;
  const Context& context = request.GetContext();
  if (const Status used = AudioCtl().UseDevice(context, body->name); !used) {
    return Failed(used.error());
  }
  // The action manager takes the new default when it starts again.
  const HostCommandResult restarted = routes.restart_action_manager(context, std::move(*flag));
  if (!restarted.status) {
    ServiceLog()->Print(restarted.output);
    return Failed(restarted.status.error());
  }
  Result<AudioDeviceReply> chosen = ApiAudioDeviceByName(context, body->name);
  if (!chosen) return Failed(chosen.error());
  return JsonResponse(*chosen);
}

http::Response Test(http::Request& request, const AudioRoutes& routes) {
  AccessGate caller = RequireAdmin(routes.access, request);
  if (!caller) return std::move(caller.refusal);
  // This route has always answered a body that does not decode with 500 and the decoder's text.
  Result<AudioDeviceReply> body = DecodeJsonBody<AudioDeviceReply>(request);
  if (!body) return Failed(body.error());
  const Context& context = request.GetContext();
  if (const Status tested = AudioCtl().TestDevice(context, body->name); !tested) {
    return Failed(tested.error());
  }
  Result<AudioDeviceReply> device = ApiAudioDeviceByName(context, body->name);
  if (!device) return Failed(device.error());
  return JsonResponse(*device);
}

}  // namespace

void AddAudioRoutes(http::Router& api, const AudioRoutes& routes) {
  api.Get("/audioDevices", [&routes](http::Request& request) { return List(request, routes); });
  api.Post("/audioDevices/use", [&routes](http::Request& request) { return Use(request, routes); });
  api.Post("/audioDevices/test",
           [&routes](http::Request& request) { return Test(request, routes); });
}

}  // namespace velmor::admin
