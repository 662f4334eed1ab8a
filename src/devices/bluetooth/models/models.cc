#include "devices/bluetooth/models/models.h"

#include <algorithm>
#include <iterator>

#include "base/text.h"

namespace velmor::ble {
namespace {

// SensorTag CC2650.

constexpr ShortId kCc2650IrTemperature[] = {
    {"Data", "AA01"}, {"Config", "AA02"}, {"Period", "AA03"}};
constexpr ShortId kCc2650Humidity[] = {{"Data", "AA21"}, {"Config", "AA22"}, {"Period", "AA23"}};
constexpr ShortId kCc2650Barometric[] = {{"Data", "AA41"}, {"Config", "AA42"}, {"Period", "AA44"}};
constexpr ShortId kCc2650Optical[] = {{"Data", "AA71"}, {"Config", "AA72"}, {"Period", "AA73"}};
constexpr ShortId kCc2650Movement[] = {{"Data", "AA81"}, {"Config", "AA82"}, {"Period", "AA83"}};
constexpr ServiceTable kCc2650Services[] = {
    {"IrTemperature", "AA00", kCc2650IrTemperature},
    {"Humidity", "AA20", kCc2650Humidity},
    {"Barometric Pressure", "AA40", kCc2650Barometric},
    {"Optical", "AA70", kCc2650Optical},
    {"Movement", "AA80", kCc2650Movement},
};
constexpr ProductInfo kCc2650Info{"F000%s-0451-4000-B000-000000000000", kCc2650Services};

constexpr LinkTable kCc2650Links[] = {
    {"Humidity", "Humidity/Data", "Humidity/Config", "01", "00"},
    {"Barometric", "Barometric Pressure/Data", "Barometric Pressure/Config", "01", "00"},
    {"Optical", "Optical/Data", "Optical/Config", "01", "00"},
    {"Movement", "Movement/Data", "Movement/Config", "7F01", "0000"},
};

constexpr KindTable kCc2650Kinds[] = {
    {"3f1c7a57-5ff8-4f7c-bdbe-3532eeaa8bc6", "Temperature-CC2650", "Temperature", "Temperature",
     "float"},
    {"73564ecc-65b2-45ad-b84c-7d77e05f4cdb", "Humidity-CC2650", "Humidity", "Humidity", "float"},
    {"3e6fe79c-6261-4af6-9276-f3c37abffed5", "Barometric-CC2650", "Pressure", "Barometric",
     "float"},
    {"49fa780c-06bf-4534-98af-e130318c3e2b", "Optical-CC2650", "General", "Optical", "float"},
    {"5986eb59-c82a-4b6c-b796-98623cb8a4de", "Acceleration-CC2650", "General", "Acceleration",
     "json"},
};

constexpr ValueTable kCc2650Values[] = {
    {"Humidity", "3f1c7a57-5ff8-4f7c-bdbe-3532eeaa8bc6", "Temperature"},
    {"Humidity", "73564ecc-65b2-45ad-b84c-7d77e05f4cdb", "Humidity"},
    {"Barometric", "3e6fe79c-6261-4af6-9276-f3c37abffed5", "Pressure"},
    {"Optical", "49fa780c-06bf-4534-98af-e130318c3e2b", "LightIntensity"},
    {"Movement", "5986eb59-c82a-4b6c-b796-98623cb8a4de",
     "AccelerationX,AccelerationY,AccelerationZ"},
};

// Omron 2JCIE-BL01.

constexpr ShortId kBl01Sensor[] = {
    {"Latest data", "3001"},   {"Latest page", "3002"},   {"Request page", "3003"},
    {"Response flag", "3004"}, {"Response data", "3005"}, {"Event flag", "3006"},
};
constexpr ShortId kBl01Setting[] = {
    {"Measurement interval", "3011"}, {"Temperature", "3013"},      {"Relative humidity", "3014"},
    {"Ambient light", "3015"},        {"UV Index", "3016"},         {"Pressure", "3017"},
    {"Sound noise", "3018"},          {"Discomfort index", "3019"}, {"Heat stroke", "301A"},
};
constexpr ShortId kBl01Control[] = {
    {"Time information", "3031"},
    {"LED on duration", "3032"},
    {"Error status", "3033"},
    {"Trigger", "3034"},
};
constexpr ShortId kBl01Parameter[] = {{"UUIDs", "3041"}, {"ADV setting", "3042"}};
constexpr ServiceTable kBl01Services[] = {
    {"Sensor", "3000", kBl01Sensor},
    {"Setting", "3010", kBl01Setting},
    {"Control", "3030", kBl01Control},
    {"Parameter", "3040", kBl01Parameter},
};
constexpr ProductInfo kBl01Info{"0C4C%s-7700-46F4-AA96-D5E974E32A54", kBl01Services};

constexpr LinkTable kBl01Links[] = {{"Sensing", "Sensor/Latest data", "", "", ""}};

constexpr KindTable kBl01Kinds[] = {
    {"5169c3a6-558c-47ec-968e-113c78721d96", "Temperature-2JCIEBL01", "Temperature", "Temperature",
     "float"},
    {"9321e7ed-d5e3-4620-8fb9-92a1dfa5d3a0", "Humidity-2JCIEBL01", "Humidity", "Humidity", "float"},
    {"042fa8c0-7da3-4986-806b-ba45e5ebf77e", "Optical-2JCIEBL01", "General", "Optical", "int"},
    {"50617490-c500-4eba-aece-448ce8ebc9ea", "UV-2JCIEBL01", "General", "UV", "float"},
    {"c1204a62-83cf-429b-824f-d886aad3f22b", "Barometric-2JCIEBL01", "Pressure", "Barometric",
     "float"},
    {"afaca367-3aa4-4eca-8607-92377849adcb", "Sound-2JCIEBL01", "General", "Sound", "float"},
};

constexpr ValueTable kBl01Values[] = {
    {"Sensing", "5169c3a6-558c-47ec-968e-113c78721d96", "Temperature"},
    {"Sensing", "9321e7ed-d5e3-4620-8fb9-92a1dfa5d3a0", "Humidity"},
    {"Sensing", "042fa8c0-7da3-4986-806b-ba45e5ebf77e", "LightIntensity"},
    {"Sensing", "50617490-c500-4eba-aece-448ce8ebc9ea", "UV"},
    {"Sensing", "c1204a62-83cf-429b-824f-d886aad3f22b", "Pressure"},
    {"Sensing", "afaca367-3aa4-4eca-8607-92377849adcb", "Noise"},
};

// Omron 2JCIE-BU01.

constexpr ShortId kBu01MemoryData[] = {
    {"Memory index information", "5004"},
    {"Request memory index", "5005"},
    {"Memory status", "5006"},
    {"Memory sensing data", "500A"},
    {"Memory calculation data", "500B"},
    {"Memory sensing flag", "500C"},
    {"Memory calculation flag", "500D"},
};
constexpr ShortId kBu01LatestData[] = {
    {"Latest sensing data", "5012"},        {"Latest calculation data", "5013"},
    {"Latest sensing flag", "5014"},        {"Latest calculation flag", "5015"},
    {"Latest acceleration status", "5016"},
};
constexpr ShortId kBu01Acceleration[] = {
    {"Vibration count", "5031"},
    {"Request acceleration memory index", "5032"},
    {"Acceleration memory status", "5033"},
    {"Acceleration memory data", "5034"},
};
constexpr ShortId kBu01Control[] = {
    {"LED setting [normal state]", "5111"},
    {"LED setting [event state]", "5112"},
    {"LED state [operation]", "5113"},
    {"Installation offset", "5114"},
    {"Advertising setting", "5115"},
    {"Memory reset", "5116"},
    {"Mode change", "5117"},
    {"Acceleration logger control", "5118"},
    {"Acceleration logger status", "5119"},
};
constexpr ShortId kBu01TimeSetting[] = {
    {"Time counter", "5201"},
    {"Time setting", "5202"},
    {"Memory storage interval", "5203"},
};
constexpr ServiceTable kBu01Services[] = {
    {"Memory Data", "5000", kBu01MemoryData},    {"Latest Data", "5010", kBu01LatestData},
    {"Acceleration", "5030", kBu01Acceleration}, {"Control", "5110", kBu01Control},
    {"Time Setting", "5200", kBu01TimeSetting},
};
constexpr ProductInfo kBu01Info{"AB70%s-0A3A-11E8-BA89-0ED5F89F718B", kBu01Services};

constexpr LinkTable kBu01Links[] = {
    {"Sensing", "Latest Data/Latest sensing data", "", "", ""},
    {"Calculation", "Latest Data/Latest calculation data", "", "", ""},
};

constexpr KindTable kBu01Kinds[] = {
    {"7d9baa3b-ff92-48e6-a133-1d7807cec749", "Temperature-2JCIEBU01-BLE", "Temperature",
     "Temperature", "float"},
    {"27464fc2-c655-400c-bcc2-236da98f48fa", "Humidity-2JCIEBU01-BLE", "Humidity", "Humidity",
     "float"},
    {"40311f8b-23fd-49d7-afcb-65185b3ffddf", "Optical-2JCIEBU01-BLE", "General", "Optical", "int"},
    {"6a254d26-7a0d-42bf-8f15-cac41253dd8e", "Barometric-2JCIEBU01-BLE", "Pressure", "Barometric",
     "float"},
    {"b7464cce-cda2-4e25-81e7-0e178348d66b", "Sound-2JCIEBU01-BLE", "General", "Sound", "float"},
    {"9b48c68a-90fe-428b-a7d7-feffdfae4fca", "Gas-2JCIEBU01-BLE", "General", "Gas", "json"},
    {"821eb673-f3f5-4723-b961-6f44c9995d71", "Seismic-2JCIEBU01-BLE", "Vibration", "Seismic",
     "json"},
    {"85451330-5dc8-4c6c-9a0a-f516de856c9c", "Acceleration-2JCIEBU01-BLE", "General",
     "Acceleration", "json"},
};

constexpr ValueTable kBu01Values[] = {
    {"Sensing", "7d9baa3b-ff92-48e6-a133-1d7807cec749", "Temperature"},
    {"Sensing", "27464fc2-c655-400c-bcc2-236da98f48fa", "Humidity"},
    {"Sensing", "40311f8b-23fd-49d7-afcb-65185b3ffddf", "LightIntensity"},
    {"Sensing", "6a254d26-7a0d-42bf-8f15-cac41253dd8e", "Pressure"},
    {"Sensing", "b7464cce-cda2-4e25-81e7-0e178348d66b", "Noise"},
    {"Sensing", "9b48c68a-90fe-428b-a7d7-feffdfae4fca", "eTVOC,eCO2"},
    {"Calculation", "821eb673-f3f5-4723-b961-6f44c9995d71", "SIValue,SeismicIntensity"},
    {"Calculation", "85451330-5dc8-4c6c-9a0a-f516de856c9c",
     "AccelerationX,AccelerationY,AccelerationZ"},
};

// TandD TR71A, TR72A and TR75A.

constexpr KindTable kTr71aKinds[] = {
    {"66074a78-90a8-455f-8888-9eebf11f542b", "Temperature-TR71A-ch1", "Temperature", "Temperature",
     "float"},
    {"d62cc797-6085-4388-8ce1-56123fc346e8", "Temperature-TR71A-ch2", "Temperature", "Temperature",
     "float"},
    {"5479e971-588c-4b92-8fd2-08e4feb37989", "TR71A-BLE", "General", "General", "json"},
};
constexpr ValueTable kTr71aValues[] = {
    {"Advertising", "66074a78-90a8-455f-8888-9eebf11f542b", "Ch1"},
    {"Advertising", "d62cc797-6085-4388-8ce1-56123fc346e8", "Ch2"},
    {"Advertising", "5479e971-588c-4b92-8fd2-08e4feb37989", "Tr7aData"},
};

constexpr KindTable kTr72aKinds[] = {
    {"7d7fbad0-eff9-490c-ab43-60d697841737", "Temperature-TR72A-ch1", "Temperature", "Temperature",
     "float"},
    {"5455cd26-d711-4dfa-acbd-78a8090c5efc", "Humidity-TR72A-ch2", "Humidity", "Humidity", "float"},
    {"6b6e164f-d8e3-45d2-b5d6-4cc76a42ad20", "TR72A-BLE", "General", "General", "json"},
};
constexpr ValueTable kTr72aValues[] = {
    {"Advertising", "7d7fbad0-eff9-490c-ab43-60d697841737", "Ch1"},
    {"Advertising", "5455cd26-d711-4dfa-acbd-78a8090c5efc", "Ch2"},
    {"Advertising", "6b6e164f-d8e3-45d2-b5d6-4cc76a42ad20", "Tr7aData"},
};

constexpr KindTable kTr75aKinds[] = {
    {"d1523586-ca5f-4f82-8b52-f9e56e684d6c", "Temperature-TR75A-ch1", "Temperature", "Temperature",
     "float"},
    {"3886e8bd-1315-4b07-8847-90b2bdf48044", "Temperature-TR75A-ch2", "Temperature", "Temperature",
     "float"},
    {"22b892c4-a745-4230-85ee-70d63c0f1f78", "TR75A-BLE", "General", "General", "json"},
};
constexpr ValueTable kTr75aValues[] = {
    {"Advertising", "d1523586-ca5f-4f82-8b52-f9e56e684d6c", "Ch1"},
    {"Advertising", "3886e8bd-1315-4b07-8847-90b2bdf48044", "Ch2"},
    {"Advertising", "22b892c4-a745-4230-85ee-70d63c0f1f78", "Tr7aData"},
};

constexpr std::string_view kCc2650Names[] = {"cc2650", "sensortag"};
constexpr std::string_view kBl01Names[] = {"env"};
constexpr std::string_view kBu01Names[] = {"rbt"};
constexpr std::string_view kTr71aNames[] = {"tr71a"};
constexpr std::string_view kTr72aNames[] = {"tr72a"};
constexpr std::string_view kTr75aNames[] = {"tr75a"};

const Model kModels[] = {
    {"SensorTag CC2650", kCc2650Names, BleMode::kConnected, &kCc2650Info, kCc2650Links,
     kCc2650Kinds, kCc2650Values, ConvertCc2650},
    {"Omron 2JCIE-BU01", kBu01Names, BleMode::kConnected, &kBu01Info, kBu01Links, kBu01Kinds,
     kBu01Values, ConvertOmronBu01},
    {"Omron 2JCIE-BL01", kBl01Names, BleMode::kConnected, &kBl01Info, kBl01Links, kBl01Kinds,
     kBl01Values, ConvertOmronBl01},
    {"TandD TR71A",
     kTr71aNames,
     BleMode::kAdvertising,
     nullptr,
     {},
     kTr71aKinds,
     kTr71aValues,
     ConvertTandDTr7a},
    {"TandD TR72A",
     kTr72aNames,
     BleMode::kAdvertising,
     nullptr,
     {},
     kTr72aKinds,
     kTr72aValues,
     ConvertTandDTr7a},
    {"TandD TR75A",
     kTr75aNames,
     BleMode::kAdvertising,
     nullptr,
     {},
     kTr75aKinds,
     kTr75aValues,
     ConvertTandDTr7a},
};

// The order in which advertised names are tried, which differs from that of the kinds: a name
// with both "env" and "rbt" is a 2JCIE-BL01.
constexpr size_t kConnectedOrder[] = {0, 2, 1};
constexpr size_t kAdvertisingOrder[] = {3, 4, 5};

const Model* FirstNamed(std::span<const size_t> order, std::string_view local_name) {
  const std::string name = AsciiLower(local_name);
  for (const size_t index : order) {
    const Model& model = kModels[index];
    for (const std::string_view part : model.name_parts) {
      if (name.find(part) != std::string::npos) return &model;
    }
  }
  return nullptr;
}

const ServiceTable* FindService(std::span<const ServiceTable> services, std::string_view name) {
  const auto found = std::ranges::find(services, name, &ServiceTable::name);
  return found == services.end() ? nullptr : &*found;
}

std::string Expanded(std::string_view base, std::string_view id) {
  return AsciiUpper(ReplaceAll(base, "%s", id));
}

}  // namespace

std::string_view BleModeName(BleMode mode) {
  return mode == BleMode::kConnected ? "connected" : "advertising";
}

std::string ProductInfo::ServUuid(std::string_view service) const {
  const ServiceTable* table = FindService(services, service);
  return table != nullptr ? Expanded(base_uuid, table->id) : "";
}

std::string ProductInfo::CharUuid(std::string_view service, std::string_view characteristic) const {
  const ServiceTable* table = FindService(services, service);
  if (table == nullptr) return "";
  const auto found = std::ranges::find(table->characteristics, characteristic, &ShortId::name);
  return found != table->characteristics.end() ? Expanded(base_uuid, found->id) : "";
}

std::vector<devices::DataKind> Model::DataKinds() const {
  std::vector<devices::DataKind> result;
  for (const KindTable& kind : kinds) {
    result.push_back({.id = std::string(kind.id),
                      .name = std::string(kind.name),
                      .display_name = {{{"Default", std::string(kind.name)}}},
                      .device_type = "BLE",
                      .category = std::string(kind.category),
                      .data_point = devices::DataPoint(kind.point_name, kind.point_type)});
  }
  return result;
}

std::string_view Model::ValueNames(std::string_view link, std::string_view kind_id) const {
  for (const ValueTable& entry : values) {
    if (entry.link == link && entry.kind_id == kind_id) return entry.value_names;
  }
  return {};
}

std::span<const Model> Models() { return kModels; }

const Model* FindModel(std::string_view model_name) {
  const auto found = std::ranges::find(kModels, model_name, &Model::name);
  return found == std::end(kModels) ? nullptr : &*found;
}

const Model* ConnectedModelFor(std::string_view local_name) {
  return FirstNamed(kConnectedOrder, local_name);
}

const Model* AdvertisingModelFor(std::string_view local_name) {
  return FirstNamed(kAdvertisingOrder, local_name);
}

std::vector<devices::DataKind> SupportedDataKinds() {
  std::vector<devices::DataKind> kinds;
  for (const Model& model : kModels)
    std::ranges::move(model.DataKinds(), std::back_inserter(kinds));
  return kinds;
}

}  // namespace velmor::ble
