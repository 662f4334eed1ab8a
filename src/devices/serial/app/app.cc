#include "devices/serial/app/app.h"

#include <algorithm>
#include <functional>
#include <iterator>

#include "base/host_name.h"
#include "devices/common/api/replies.h"
#include "devices/common/api/routes.h"
#include "devices/serial/api/zigbee_routes.h"
#include "devices/serial/registry/database.h"
#include "devices/serial/watcher/watcher.h"
#include "platform/log/log.h"
#include "platform/rest/health.h"

namespace velmor::serial {
namespace {

peer::Client ClientFor(const PeerSettings& peer, std::string_view path,
                       const ListenSettings& listen) {
  peer::Client client(peer.host, std::to_string(peer.https_port), path);
  client.SetTrustedFile(listen.CertificateFile());
  return client;
}

}  // namespace

App::App(const Configuration& configuration, const sqlite::Database& database, Clock& clock)
    : configuration_(configuration),
      clock_(clock),
      families_(clock),
      records_(database, families_.Components()),
      statuses_(database),
      mailer_(ClientFor(configuration.peers.control_manager, "internal/adminmail",
                        configuration.listen),
              clock),
      zigbee_(families_.Zigbee(), links_,
              [this](const DeviceBasic& node) {
                mailer_.SendAdminMail(DeviceLeftMail(node, clock_.Now(), HostName()));
              }),
      zigbee_bindings_(
          {database, kZigbeeBindingTable}, links_,
          {.noun = "zigbee device",
           .is_present = std::bind_front(&zigbee::Operations::HasNode, &zigbee_),
           .on_changed = std::bind_front(&zigbee::Operations::EnableNodeIfNeeded, &zigbee_)}),
      serial_bindings_(
          {database, kSerialBindingTable}, links_,
          {.noun = "serial device", .is_present = std::bind_front(&App::HasSerialDevice, this)}),
      poster_({.trigger_manager = ClientFor(configuration.peers.trigger_manager, "datareadings",
                                            configuration.listen),
               .find_binding = std::bind_front(&App::FindEnabledBinding, this),
               .refusal_text = "Fail to send data reading to loomix"}),
      processor_(LoadSddFiles(configuration.serial.formats_folder), Protocols(), links_,
                 std::bind_front(&devices::ReadingPoster::Post, &poster_)),
      tracker_(statuses_, clock, std::bind_front(&App::OnDeviceOnlineStatusChanged, this)) {
  for (Component* component : families_.Components()) {
    component->AddDataEventObserver(records_);
    component->AddDataEventObserver(processor_);
    component->AddDataEventObserver(tracker_);
  }
}

App::~App() {
  tasks_.Stop();
  for (Component* component : families_.Components()) component->Clear();
}

Status App::Start() {
  TRY(zigbee_bindings_.Load());
  TRY(serial_bindings_.Load());
  TRY(records_.Load());
  TRY(tasks_.Spawn([this](const Context& context) { WatchPorts(context); }));
  return tasks_.Spawn([this](const Context& context) { tracker_.Run(context); });
}

http::Router App::Routes() {
  const DeviceLister list_nodes = [this] { return AsDeviceList(zigbee_.GetNodes()); };
  const DeviceLister list_serial = [this] { return families_.GetSerialDevices(); };

  http::Router router;
  router.Use(devices::ErrorReplies());
  router.Get("/health", ServeHealth);
  devices::AddDataKindRoutes(router, processor_.DataKinds());
  AddOverviewRoutes(router, {{"Zigbee", list_nodes, zigbee_bindings_.GetStore()},
                             {"Serial", list_serial, serial_bindings_.GetStore()}});
  AddZigbeeRoutes(router, zigbee_, records_, statuses_);
  devices::AddBindingRoutes(router.Group("/zigbee"), zigbee_bindings_);
  AddSerialDeviceRoutes(router, records_, statuses_, list_serial);
  devices::AddBindingRoutes(router.Group("/serial"), serial_bindings_);
  AddTypeRoutes(router, statuses_, std::bind_front(&App::GetAllDevices, this), NamedTypes());
  return router;
}

void App::WatchPorts(const Context& context) {
  const SerialSettings& settings = configuration_.serial;
  const Result<SupportedDevices> supported =
      configuration_.config.detailed_mode
          ? SupportedDevices::Load(settings.extended_list, WatchMode::kDetailed)
          : SupportedDevices::Load(settings.device_list, WatchMode::kNormal);
  if (!supported) {
    log::Error("Fail to create device watcher: {}", supported.error());
    return;
  }

  Registrar registrar(std::bind_front(&Families::ComponentFor, &families_));
  WatchDevices(context, clock_, settings.device_info_command, *supported, registrar);
}

DeviceList App::GetAllDevices() const {
  DeviceList devices = AsDeviceList(zigbee_.GetNodes());
  std::ranges::move(families_.GetSerialDevices(), std::back_inserter(devices));
  return devices;
}

bool App::HasSerialDevice(std::string_view device_id) const {
  return FindDevice(families_.GetSerialDevices(), device_id).has_value();
}

std::optional<devices::Binding> App::FindEnabledBinding(const devices::ProcessedData& value) const {
  for (const devices::Bindings* bindings : {&zigbee_bindings_, &serial_bindings_}) {
    const auto found = bindings->GetStore().FindByIds(value.from, value.kind_id);
    if (!found) {
      log::Error("Failed to look up the virtual device of {}: {}", value.from, found.error());
    } else if (*found && (*found)->enabled) {
      return *found;
    }
  }
  return std::nullopt;
}

void App::OnDeviceOnlineStatusChanged(const DeviceStatus& status, bool inferred) {
  if (status.online == OnlineStatus::kUnknown) return;
  const bool online = status.online == OnlineStatus::kOnline;
  log::Info("Device is {}: {}, {}, {}", online ? "online" : "offline", status.device_id,
            status.model_name, status.name);

  if (online || !inferred) return;

  // A device that has been taken away is not missed.
  const auto device = FindDevice(GetAllDevices(), status.device_id);
  if (device && IsMissedWhenSilent(**device)) {
    mailer_.SendAdminMail(DeviceOfflineMail(status, HostName()));
  }
}

}  // namespace velmor::serial
