/*
 * Wires the Bluetooth parts together through callbacks, and decides which devices are enabled and
 * which records are stored. A device that is added, or whose bindings change, passes through
 * EnableBleDeviceIfNeeded, which goes by its link count. Readings leave the processor for the
 * poster, which asks FindEnabledBinding for their target. Device information goes through a queue
 * and is saved if the device is stored or bound. The constructor makes the connections, and Start
 * loads the stored data before watching begins.
 */
#include "devices/bluetooth/app.h"

#include "base/text.h"
#include "devices/bluetooth/database.h"
#include "devices/bluetooth/routes.h"
#include "platform/log/log.h"

namespace velmor::ble {
namespace {

// Record saves that may wait; one more is refused and logged, and its information is lost.
constexpr size_t kWaitingRecordSaves = 1024;

}  // namespace

// The callbacks capture this and use other members, so the order of declaration matters: the queue
// is declared after the records and bindings its jobs use, and is destroyed before them.
App::App(const Configuration& configuration, const sqlite::Database& database, Clock& clock,
         const AdapterOpener& open_adapter)
    : configuration_(configuration),
      records_(database,
               [this](std::vector<DeviceBasic> records) {
                 devices_.SetDeviceBasics(std::move(records));
               }),
      bindings_({database, kBindingTable}, links_,
                {.noun = "ble device",
                 .is_present =
                     [this](const std::string& device_id) {
                       return devices_.GetBleDevice(device_id) != nullptr;
                     },
                 .on_changed =
                     [this](const std::string& device_id) { EnableBleDeviceIfNeeded(device_id); },
                 .device_id_form = [](std::string_view device_id) { return AsciiUpper(device_id); },
                 .on_created = [this](const std::string& device_id) { KeepRecordOf(device_id); },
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
            // The job holds its own copy of the record, as it may run after the processor's call
            // has returned.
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
    // Leaves the registrar without a watcher but the app whole, so the routes can still be built.
    return;
  }
  const bool continuous_scan = ReadContinuousScanSetting(configuration.config.file.FilePath());
  registrar_.AddWatcher(std::make_unique<BleDeviceWatcher>(std::move(*adapter), clock,
                                                           advertisements_, continuous_scan));
}

App::~App() { Close(); }

Status App::Start() {
  // Bindings are loaded before the registrar starts, because a device is judged by its link count
  // as soon as it is added. The handler is set before Start too, so that the first device is not
  // missed.
  TRY(bindings_.Load());
  TRY(records_.Load());
  registrar_.SetRegistrarHandler(this);
  registrar_.Start();
  return {};
}

void App::Close() {
  // The destructor calls this again after an explicit Close, so each step must bear repeating.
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
  // Stays in place when the device has not been found yet: the binding change then ends in the log
  // message.
  Status done = devices::kErrDeviceNotFound;
  // No link disables the device, one or more enable it.
  if (device) done = links_.DeviceLinkedCount(device_id) < 1 ? device->Disable() : device->Enable();
  if (!done) log::Error("Error occured when enable/disable device {}: {}", device_id, done.error());
}

// A failed lookup is logged; a missing or disabled binding gives none without a message.
std::optional<devices::Binding> App::FindEnabledBinding(const devices::ProcessedData& value) const {
  const auto found = bindings_.GetStore().FindByIds(value.from, value.kind_id);
  if (!found) {
    log::Error("Failed to look up the virtual device of {}: {}", value.from, found.error());
    return std::nullopt;
  }
  if (*found && (*found)->enabled) return *found;
  return std::nullopt;
}

// Any radio in range reports itself: only the devices that someone bound or named have a record.
Result<bool> App::IsKept(const std::string& device_id) const {
  return TRY(records_.IsStored(device_id)) || TRY(bindings_.GetStore().IsDeviceBound(device_id));
}

// Information that came before the binding was dropped by OnDeviceBasicInfoReady, since the device
// was neither stored nor bound then. The model name is therefore taken from the live device now.
void App::KeepRecordOf(const std::string& device_id) {
  const Result<bool> stored = records_.IsStored(device_id);
  if (stored && *stored) return;
  const std::shared_ptr<BleDevice> device = devices_.GetBleDevice(device_id);
  if (!device) return;
  const std::string model_name = device->GetDeviceBasic().model_name;
  if (const Status saved = records_.Save(device_id, {.model_name = model_name}); !saved) {
    log::Error("Failed to store the record of the bound device {}: {}", device_id, saved.error());
  }
}

void App::OnDeviceBasicInfoReady(const DeviceBasic& record) {
  if (const Result<bool> kept = IsKept(record.device_id); !kept || !*kept) {
    if (!kept) log::Error("Device info received but fail to save: {}", kept.error());
    return;
  }
  if (const Status saved = records_.Save(record.device_id, {.model_name = record.model_name});
      !saved) {
    log::Error("Device info received but fail to save: {}", saved.error());
    log::Error("Device {} - {}", record.device_id, record.model_name);
  }
}

}  // namespace velmor::ble
