// What the coordinator knows of the hubs' readings beside their identifiers: the names of each
// hub's areas, layers and devices and its layout tree, and the names, data types and units of the
// data kinds, shared by all hubs. Hubs upload their labels; the web interface asks for a hub's
// tree of areas, layers and devices; the charts name their rows from the same dictionaries.

#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "services/admin/store/database.h"
#include "services/admin/store/sensor_data.h"
#include "value/record.h"

namespace velmor::admin {

inline constexpr std::string_view kAreaIdName = "AreaId";
inline constexpr std::string_view kLayerIdName = "LayerId";
inline constexpr std::string_view kPhysicalDeviceIdName = "PhysicalDeviceId";
inline constexpr std::string_view kKindIdName = "KindId";
inline constexpr std::string_view kDataTypeIdName = "DataType";
inline constexpr std::string_view kUnitIdName = "UnitId";

// The hub's layout as its labels carry it: areas, their layers, and the devices bound to each.
struct LayoutDevice {
  std::string device_id;
  static constexpr auto kFields = Fields(Field("DeviceId", &LayoutDevice::device_id));
};

struct LayoutLayer {
  std::string id;
  std::string kind_id;
  std::vector<LayoutDevice> virtual_devices;
  static constexpr auto kFields =
      Fields(Field("Id", &LayoutLayer::id), Field("KindId", &LayoutLayer::kind_id),
             Field("VirtualDevices", &LayoutLayer::virtual_devices));
};

struct LayoutArea {
  std::string id;
  std::vector<LayoutLayer> layers;
  static constexpr auto kFields =
      Fields(Field("Id", &LayoutArea::id), Field("Layers", &LayoutArea::layers));
};

// The body of a label upload; every key may be missing.
struct LabelUpload {
  std::string hub_id;
  LabelMap area_ids;
  LabelMap layer_ids;
  LabelMap physical_device_ids;
  LabelMap kind_ids;
  LabelMap data_types;
  std::vector<LayoutArea> areas;

  static constexpr auto kFields =
      Fields(Field("HubId", &LabelUpload::hub_id), Field("AreaId", &LabelUpload::area_ids),
             Field("LayerId", &LabelUpload::layer_ids),
             Field("PhysicalDeviceId", &LabelUpload::physical_device_ids),
             Field("KindId", &LabelUpload::kind_ids), Field("DataTypes", &LabelUpload::data_types),
             Field("Areas", &LabelUpload::areas));
};

// Stores the labels of an upload and makes sure its layout rows exist; a failure leaves what was
// stored before it.
Status StoreLabelUpload(const Database& primary, const LabelUpload& upload);

// The layout and labels of one hub, with the shared ones, as lookups.
struct HubLabels {
  std::map<std::string, std::vector<std::string>> layer_areas;
  std::map<std::string, std::vector<std::string>> device_layers;
  std::map<std::string, std::string> layer_kinds;  // The last row read wins.
  LabelMap kind_names;
  LabelMap data_types;
  LabelMap others;  // Every other label, by its identifier.
  // Every "AreaId", "LayerId" and "PhysicalDeviceId" label, in the order read.
  std::vector<std::pair<std::string, std::string>> areas, layers, devices;

  std::string Label(const std::string& id) const;
  std::string KindName(const std::string& kind) const;
  std::string DataType(const std::string& kind) const;
};

Result<HubLabels> LoadHubLabels(const Database& primary, std::string_view hub_id);

// The point of a chart: a time and a value, both as texts.
struct DataPoint {
  std::string t;
  std::string d;
  static constexpr auto kFields = Fields(Field("t", &DataPoint::t), Field("d", &DataPoint::d));
};

struct DeviceResponse {
  std::string device_id;
  std::string device_name;
  DataPoint current_data;
  std::vector<DataPoint> data;
  static constexpr auto kFields = Fields(Field("deviceId", &DeviceResponse::device_id),
                                         Field("deviceName", &DeviceResponse::device_name),
                                         Field("currentData", &DeviceResponse::current_data),
                                         Field("data", &DeviceResponse::data).OmitEmpty());
};

struct LayerResponse {
  std::string layer_id;
  std::string layer_name;
  std::string kind_id;
  std::string kind_name;
  std::optional<std::string> unit_text;  // Left out of the tree of areas, present in charts.
  std::string data_type;
  std::optional<std::vector<DeviceResponse>> devices;
  static constexpr auto kFields = Fields(
      Field("layerId", &LayerResponse::layer_id), Field("layerName", &LayerResponse::layer_name),
      Field("kindId", &LayerResponse::kind_id), Field("kindName", &LayerResponse::kind_name),
      Field("unitText", &LayerResponse::unit_text).OmitEmpty(),
      Field("dataType", &LayerResponse::data_type), Field("devices", &LayerResponse::devices));
};

struct AreaResponse {
  std::string area_id;
  std::string area_name;
  std::optional<std::vector<LayerResponse>> layers;
  static constexpr auto kFields =
      Fields(Field("areaId", &AreaResponse::area_id), Field("areaName", &AreaResponse::area_name),
             Field("layers", &AreaResponse::layers));
};

// The hub's tree of areas, layers and devices, sorted by name. A layer that the layout gives no
// kind or data type takes them from one of its stored readings, and what it learnt is stored for
// next time (failures to store are only logged). Fails only when something cannot be read.
Result<std::vector<AreaResponse>> AreaLayersOf(const Database& primary, const Database& sensor,
                                               std::string_view hub_id);

// Stores the units of "datakind.json" as shared labels: the working copy in `working_file`, made
// from `shipped_file` when it is missing. Every failure is returned.
Status LoadDataKindUnit(const Database& primary, const std::string& working_file,
                        const std::string& shipped_file);

}  // namespace velmor::admin
