#include "devices/bluetooth/device_factory.h"

#include "base/text.h"
#include "platform/log/log.h"

namespace velmor::ble {
namespace {

constexpr int kPreparationRounds = 5;
constexpr Duration kPreparationPause = 2s;

// Service UUID to the UUIDs of its characteristics.
using Characteristics = std::map<std::string, std::vector<std::string>>;

Status Discover(const Context& context, Connection& connection, Characteristics& found) {
  for (const std::string& service : TRY(connection.DiscoverServices(context))) {
    Result<std::vector<std::string>> characteristics = connection.DiscoverCharacteristics(service);
    if (!characteristics) {
      fmt::print(stderr, "fail to discover the characteristics of {}: {}\n", service,
                 characteristics.error());
    }
    found[service] = characteristics.value_or(std::vector<std::string>());
  }
  return {};
}

// A handle on the characteristic named "<service>/<characteristic>" of the model's tables.
Result<std::unique_ptr<Characteristic>> Resolve(Connection& connection,
                                                const Characteristics& characteristics,
                                                const ProductInfo& info,
                                                std::string_view service_and_characteristic) {
  const std::vector<std::string> names = Split(service_and_characteristic, "/");
  const std::string uuid = names.size() == 2 ? info.CharUuid(names[0], names[1]) : "";
  for (const auto& [service, uuids] : characteristics) {
    for (const std::string& candidate : uuids) {
      if (!uuid.empty() && AsciiUpper(candidate) == uuid) {
        return connection.OpenCharacteristic(service, candidate);
      }
    }
  }
  return Error(fmt::format("characteristic[{}] not found", uuid));
}

void AddConnectedLinks(BleDevice& device, Connection& connection,
                       const Characteristics& characteristics) {
  const Model& model = device.GetModel();
  for (const LinkTable& table : model.links) {
    std::unique_ptr<Characteristic> data;
    std::unique_ptr<Characteristic> config;
    Status resolved;
    if (Result<std::unique_ptr<Characteristic>> found =
            Resolve(connection, characteristics, *model.info, table.data)) {
      data = std::move(*found);
      if (!table.config.empty()) {
        Result<std::unique_ptr<Characteristic>> switch_found =
            Resolve(connection, characteristics, *model.info, table.config);
        if (switch_found) {
          config = std::move(*switch_found);
        } else {
          resolved = switch_found.error();
        }
      }
    } else {
      resolved = found.error();
    }
    if (!resolved) log::Error("Fail to initialize datalink: {}", resolved.error());
    device.AddDataLink(
        std::make_unique<DataLink>(device, table, std::move(data), std::move(config)));
  }
}

}  // namespace

Result<std::shared_ptr<BleDevice>> CreateBleConnectedDevice(const Context& context, Clock& clock,
                                                            const ScanResult& scanned,
                                                            Adapter& adapter) {
  std::unique_ptr<Connection> connection =
      TRY(adapter.Connect(context, scanned.address), "fail to connect");

  Characteristics characteristics;
  for (int round = 0; round < kPreparationRounds && characteristics.size() <= 1; ++round) {
    if (const Status slept = clock.Sleep(context, kPreparationPause); !slept) break;
    const CancelableContext limited = context.WithTimeout(kPreparationPause);
    if (const Status discovered = Discover(limited, *connection, characteristics); !discovered) {
      log::Trace("Fail to initialize device: {}", discovered.error());
    }
  }
  if (characteristics.size() <= 1) {
    // Connected, the device would stop advertising and never be tried again.
    if (const Status disconnected = connection->Disconnect(); !disconnected) {
      log::Error("Fail to disconnect {}: {}", scanned.address, disconnected.error());
    }
    return Error("fail to retrieve GATT information");
  }

  const Model* model = ConnectedModelFor(scanned.local_name);
  if (model == nullptr) return std::shared_ptr<BleDevice>();
  Connection& kept = *connection;
  auto device = std::make_shared<BleDevice>(*model, scanned, std::move(connection));
  AddConnectedLinks(*device, kept, characteristics);
  return device;
}

std::shared_ptr<BleDevice> CreateBleAdvertisingDevice(const ScanResult& scanned,
                                                      AdvertisingDataHandler& advertisements) {
  const Model* model = AdvertisingModelFor(scanned.local_name);
  if (model == nullptr) return nullptr;
  auto device = std::make_shared<BleDevice>(*model, scanned, nullptr);
  device->AddDataLink(std::make_unique<DataLink>(*device, kAdvertisingLink, advertisements));
  return device;
}

}  // namespace velmor::ble
