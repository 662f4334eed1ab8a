#include "devices/bluetooth/app.h"

#include "devices/bluetooth/database.h"
#include "devices/bluetooth/routes.h"
#include "platform/log/log.h"

namespace velmor::ble {
namespace {

constexpr size_t kWaitingRecordSaves = 1024;

}  // namespace

App::App(const Configuration& configuration, const sqlite::Database& database, Clock& clock,
         const AdapterOpener& open_adapter)
    : configuration_(configuration),
      records_(database,
               [this](std::vector<DeviceBasic> records) {
                 devices_.SetDeviceBasics(std::move(records));
               }),
      bindings_({database, kBindingTable}, links_,
                {.name = "ble",
                 .is_present =
                     [this](const std::string& device_id) {
                       return devices_.GetBleDevice(device_id) != nullptr;
                     },
                 .on_changed =
                     [this](const std::string& device_id) { EnableBleDeviceIfNeeded(device_id); },
                 .reports_store_errors = true}),
      poster_(
          {.trigger_manager = peer::NewDatareadingsClient(
               configuration.peers.trigger_manager.host,
               std::to_string(configuration.peers.trigger_manager.https_port),
               configuration.listen.CertificateFile()),
           .find_binding =
               [this](const devices::ProcessedData& value) { return FindEnabledBinding(value); },
           .refusal_text = "failed to send data reading to loomix",
           .reading_level = log::Level::kInfo}),
      record_saves_(1, kWaitingRecordSaves),
      processor_(
          links_,
          [this](const DeviceBasic& record) {
            const auto save = [this, record](const Context& /*context*/) {
              OnDeviceBasicInfoReady(record);
            };
            if (!record_saves_.Add(save)) {
              log::Error("Device info received but fail to save: too many are waiting");
            }
          },
          [this](const devices::ProcessedData& value) { poster_.Post(value); }),
      registrar_(devices_, clock) {
  devices_.SetDataEventObserver(&processor_);

  Result<std::unique_ptr<Adapter>> adapter = open_adapter();
  if (!adapter) {
    log::Error("Fail to create device watcher: {}",
               Error(fmt::format("fail to enable BLE stack - {}", adapter.error())));
    return;
  }
  const bool continuous_scan = ReadContinuousScanSetting(configuration.config.file.FilePath());
  registrar_.AddWatcher(std::make_unique<BleDeviceWatcher>(std::move(*adapter), clock,
                                                           advertisements_, continuous_scan));
}

App::~App() { Close(); }

Status App::Start() {
  TRY(bindings_.Load());
  TRY(records_.Load());
  registrar_.SetRegistrarHandler(this);
  registrar_.Start();
  return {};
}

void App::Close() {
  registrar_.Stop();
  registrar_.SetRegistrarHandler(nullptr);
}

http::Router App::Routes() {
  return BluetoothRoutes(
      {.devices = devices_, .registrar = registrar_, .records = records_, .bindings = bindings_});
}

void App::BleDeviceAdded(const std::shared_ptr<BleDevice>& device) {
  EnableBleDeviceIfNeeded(device->DeviceId());
}

void App::EnableBleDeviceIfNeeded(const std::string& device_id) {
  const std::shared_ptr<BleDevice> device = devices_.GetBleDevice(device_id);
  Status done = devices::kErrDeviceNotFound;
  if (device) done = links_.DeviceLinkedCount(device_id) < 1 ? device->Disable() : device->Enable();
  if (!done) log::Error("Error occured when enable/disable device {}: {}", device_id, done.error());
}

std::optional<devices::Binding> App::FindEnabledBinding(const devices::ProcessedData& value) const {
  const auto found = bindings_.GetStore().FindByIds(value.from, value.kind_id);
  if (!found) {
    log::Error("Failed to look up the virtual device of {}: {}", value.from, found.error());
    return std::nullopt;
  }
  if (*found && (*found)->enabled) return *found;
  return std::nullopt;
}

void App::OnDeviceBasicInfoReady(const DeviceBasic& record) {
  if (const Status saved = records_.Save(record.device_id, {.model_name = record.model_name});
      !saved) {
    log::Error("Device info received but fail to save: {}", saved.error());
    log::Error("Device {} - {}", record.device_id, record.model_name);
  }
}

}  // namespace velmor::ble
