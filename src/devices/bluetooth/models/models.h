// The six supported sensor models: how each is recognised by its advertised name, its GATT tables
// and data links, the data kinds that it feeds and which of its values feed each.

#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "devices/bluetooth/models/decoders.h"
#include "devices/common/data_kind.h"

namespace velmor::ble {

enum class BleMode { kConnected, kAdvertising };

// "connected" or "advertising".
std::string_view BleModeName(BleMode mode);

// The company whose manufacturer data carries the readings of the advertising models.
inline constexpr uint16_t kTandDCompany = 914;

struct ShortId {
  std::string_view name;
  std::string_view id;  // Four hexadecimal digits.
};

struct ServiceTable {
  std::string_view name;
  std::string_view id;
  std::span<const ShortId> characteristics;
};

// The GATT UUIDs of a model, as short ids within a base.
struct ProductInfo {
  std::string_view base_uuid;  // "%s" stands for the short id.
  std::span<const ServiceTable> services;

  // Upper case; empty for a name that the tables lack.
  std::string ServUuid(std::string_view service) const;
  std::string CharUuid(std::string_view service, std::string_view characteristic) const;
};

// A function of a connected sensor: the characteristic that notifies its values and the one that
// switches it, each as "<service>/<characteristic>", with the bytes to write there in hexadecimal.
struct LinkTable {
  std::string_view name;
  std::string_view data;
  std::string_view config;  // Empty when the function needs no switching.
  std::string_view enable_bytes;
  std::string_view disable_bytes;
};

struct KindTable {
  std::string_view id;
  std::string_view name;
  std::string_view category;
  std::string_view point_name;
  std::string_view point_type;
};

// Which values of a link's payloads feed a kind: one name, or several separated by commas.
struct ValueTable {
  std::string_view link;
  std::string_view kind_id;
  std::string_view value_names;
};

struct Model {
  std::string_view name;                         // "SensorTag CC2650"
  std::span<const std::string_view> name_parts;  // In lower case; any one of them recognises it.
  BleMode mode;
  const ProductInfo* info;           // Of a connected model.
  std::span<const LinkTable> links;  // Of a connected model.
  std::span<const KindTable> kinds;
  std::span<const ValueTable> values;
  Converter convert;

  std::vector<devices::DataKind> DataKinds() const;

  // Empty when the link does not feed the kind.
  std::string_view ValueNames(std::string_view link, std::string_view kind_id) const;
};

// The link of every advertising model.
inline constexpr std::string_view kAdvertisingLink = "Advertising";

// In the order of "/datakinds": the CC2650, the 2JCIE-BU01, the 2JCIE-BL01, then the loggers.
std::span<const Model> Models();

// By the model's exact name; null for another.
const Model* FindModel(std::string_view model_name);

// By an advertised name, in any case: the first model of each mode that it names, or null.
const Model* ConnectedModelFor(std::string_view local_name);
const Model* AdvertisingModelFor(std::string_view local_name);

inline bool IsConnectedModeSupported(std::string_view local_name) {
  return ConnectedModelFor(local_name) != nullptr;
}
inline bool IsAdvertisingModeSupported(std::string_view local_name) {
  return AdvertisingModelFor(local_name) != nullptr;
}

// The kinds of all models, in the order of Models().
std::vector<devices::DataKind> SupportedDataKinds();

}  // namespace velmor::ble
