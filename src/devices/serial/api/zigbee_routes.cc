#include "devices/serial/api/zigbee_routes.h"

#include <algorithm>
#include <functional>
#include <limits>

#include "base/numbers.h"
#include "devices/common/api/replies.h"
#include "devices/serial/api/device_routes.h"
#include "devices/serial/api/records.h"

namespace velmor::serial {
namespace {

using devices::BodyMode;
using devices::DecodeBody;
using http::Request;
using Outcome = Result<http::Response>;

constexpr std::string_view kAllDongles = "-";
constexpr int kDefaultJoinSeconds = 60;
constexpr Duration kNetworkReportDelay = 200ms;

struct SwitchInput {
  std::optional<bool> on;

  static constexpr auto kFields = Fields(Field("On", &SwitchInput::on));
};

const std::string& DongleId(const Request& request) { return request.Variable("dongleId"); }
const std::string& DeviceId(const Request& request) { return request.Variable("deviceId"); }

class Handlers {
 public:
  Handlers(const zigbee::Operations& zigbee, StatusStore statuses)
      : zigbee_(zigbee), statuses_(std::move(statuses)) {}

  Outcome ListDongles(Request& /*request*/) const { return Show(zigbee_.GetDongles()); }

  Outcome GetDongle(Request& request) const {
    return Show(*TRY(zigbee_.GetDongle(DongleId(request))));
  }

  Outcome PermitJoinAuto(Request& request) const {
    TRY(zigbee_.PermitJoin(request.GetContext(), DongleId(request), kDefaultJoinSeconds));
    return GetRefreshedDongle(request);
  }

  Outcome PermitJoinFor(Request& request) const {
    const Result<int64_t> seconds = ParseInt(request.Variable("duration"));
    if (!seconds) return http::WithStatus(http::kBadRequest, Error("invalid duration"));

    // The dongle refuses both limits, and whatever lies beyond them.
    const int64_t limited = std::clamp<int64_t>(*seconds, 0, std::numeric_limits<int>::max());
    TRY(zigbee_.PermitJoin(request.GetContext(), DongleId(request), static_cast<int>(limited)));
    return GetRefreshedDongle(request);
  }

  Outcome PermitJoinOff(Request& request) const {
    const std::shared_ptr<zigbee::Dongle> dongle = TRY(zigbee_.GetDongle(DongleId(request)));
    TRY(dongle->DisableDeviceJoining(request.GetContext()));
    return GetRefreshedDongle(request);
  }

  Outcome ResetDongle(Request& request) const {
    const std::shared_ptr<zigbee::Dongle> dongle = TRY(zigbee_.GetDongle(DongleId(request)));
    TRY(dongle->ClearNetwork());
    return GetDongle(request);
  }

  Outcome ListNodes(Request& request) const { return Show(TRY(NodesAtDongle(request))); }

  Outcome GetNode(Request& request) const {
    const zigbee::Devices nodes = TRY(NodesAtDongle(request));
    return Show(*TRY(FindDevice(nodes, DeviceId(request))));
  }

  Outcome RemoveNode(Request& request) const {
    const zigbee::Devices nodes = TRY(NodesAtDongle(request));
    TRY(FindDevice(nodes, DeviceId(request)));
    TRY(zigbee_.RemoveNode(request.GetContext(), DeviceId(request)));
    return ListNodes(request);
  }

  Outcome SetNode(Request& request) const {
    const SwitchInput input = TRY(DecodeBody<SwitchInput>(request, BodyMode::kWholeBody));
    TRY(zigbee_.SetNode(request.GetContext(), DeviceId(request), input.on));
    return devices::DoneReply();
  }

  Outcome ListLights(Request& /*request*/) const { return Show(zigbee_.GetLights()); }

  Outcome GetLight(Request& request) const {
    return Show(*TRY(FindDevice(zigbee_.GetLights(), DeviceId(request))));
  }

  Outcome SetLight(Request& request) const {
    const auto setting = TRY(DecodeBody<zigbee::LightSetting>(request, BodyMode::kWholeBody));
    TRY(zigbee_.SetLight(request.GetContext(), DeviceId(request), setting));
    return devices::DoneReply();
  }

 private:
  template <typename Subject>
  Outcome Show(const Subject& subject) const {
    return devices::Reply(RecordMaker(statuses_).Describe(subject));
  }

  Result<zigbee::Devices> NodesAtDongle(const Request& request) const {
    if (DongleId(request) == kAllDongles) return zigbee_.GetNodes();
    return TRY(zigbee_.GetDongle(DongleId(request)))->GetJoinedDevices();
  }

  // Shows joining as the dongle reports it. When it does not answer, what is known must do.
  Outcome GetRefreshedDongle(Request& request) const {
    const Context& context = request.GetContext();
    TRY(zigbee_.GetDongle(DongleId(request)))->RefreshNetworkStatus(context).Ignore();
    TRY(context.Sleep(kNetworkReportDelay));
    return GetDongle(request);
  }

  const zigbee::Operations& zigbee_;
  StatusStore statuses_;
};

}  // namespace

void AddZigbeeRoutes(const http::Router& router, const zigbee::Operations& zigbee,
                     DeviceRecords& records, const StatusStore& statuses) {
  const auto to = [&](auto method) { return std::bind_front(method, Handlers(zigbee, statuses)); };
  const auto list_nodes = [&zigbee] { return AsDeviceList(zigbee.GetNodes()); };

  http::Router dongles = router.Group("/zigbee/dongles");
  dongles.Get("", to(&Handlers::ListDongles));
  dongles.Get("/{dongleId}", to(&Handlers::GetDongle));

  http::Router dongle = dongles.Group("/{dongleId}");
  dongle.Post("/permitjoin", to(&Handlers::PermitJoinAuto));
  dongle.Post("/permitjoin/off", to(&Handlers::PermitJoinOff));
  dongle.Post("/permitjoin/{duration}", to(&Handlers::PermitJoinFor));
  dongle.Post("/reset", to(&Handlers::ResetDongle));
  dongle.Get("/devices", to(&Handlers::ListNodes));
  dongle.Get("/devices/{deviceId}", to(&Handlers::GetNode));
  dongle.Put("/devices/{deviceId}", RenameHandler(records, statuses, list_nodes));
  dongle.Delete("/devices/{deviceId}", ForgetHandler(records));
  dongle.Post("/devices/{deviceId}/remove", to(&Handlers::RemoveNode));
  dongle.Post("/devices/{deviceId}/set", to(&Handlers::SetNode));

  // A node counts as recognised from the moment it joins, so these are the same lists.
  dongle.Get("/joins", to(&Handlers::ListNodes));
  dongle.Get("/joins/{deviceId}", to(&Handlers::GetNode));

  http::Router lights = router.Group("/zigbee/lights");
  lights.Get("", to(&Handlers::ListLights));
  lights.Get("/{deviceId}", to(&Handlers::GetLight));
  lights.Post("/{deviceId}/set", to(&Handlers::SetLight));
}

}  // namespace velmor::serial
