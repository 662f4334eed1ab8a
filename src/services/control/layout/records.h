// The layout is a list of areas, each of which holds layers. A layer stands for one data kind in
// its area, and the bindings that the device managers hold for it hang under it.

#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "services/control/bindings/virtual_device.h"
#include "value/record.h"

namespace velmor::control {

// The cover of an area that shows its own image. What other values mean is up to the clients.
inline constexpr int64_t kOwnImageCover = -1;

struct Layer {
  std::string id;
  std::string display_name;
  int64_t num_order = 0;  // Chosen by the clients; nothing is sorted by it here.
  std::string kind_id;
  std::string area_id;
  VirtualDevices virtual_devices;

  // Older clients know the kind as "SensorTypeUUID".
  static constexpr auto kFields =
      Fields(Field("Id", &Layer::id), Field("DisplayName", &Layer::display_name),
             Field("NumOrder", &Layer::num_order), Field("SensorTypeUUID", &Layer::kind_id),
             Field("KindId", &Layer::kind_id), Field("AreaId", &Layer::area_id),
             Field("VirtualDevices", &Layer::virtual_devices));
  static constexpr std::tuple kColumns{&Layer::id, &Layer::display_name, &Layer::num_order,
                                       &Layer::kind_id, &Layer::area_id};
};

struct Area {
  std::string id;
  std::string display_name;
  int64_t num_order = 0;
  int64_t cover = 0;
  std::vector<Layer> layers;

  static constexpr auto kFields =
      Fields(Field("Id", &Area::id), Field("DisplayName", &Area::display_name),
             Field("NumOrder", &Area::num_order), Field("Cover", &Area::cover),
             Field("Layers", &Area::layers));
  static constexpr std::tuple kColumns{&Area::id, &Area::display_name, &Area::num_order,
                                       &Area::cover};
};

// In both kinds of options, what is absent stays as it is, or is empty in a new record.
struct AreaOptions {
  std::optional<std::string> name;
  std::optional<int64_t> order;
  std::optional<int64_t> cover;

  static constexpr std::tuple kColumns{&AreaOptions::name, &AreaOptions::order,
                                       &AreaOptions::cover};
};

struct LayerOptions {
  std::optional<std::string> name;
  std::optional<int64_t> order;
  std::optional<std::string> kind_id;

  static constexpr std::tuple kColumns{&LayerOptions::name, &LayerOptions::order,
                                       &LayerOptions::kind_id};
};

// By the identifier of the area or layer.
using AreaChanges = std::map<std::string, AreaOptions>;
using LayerChanges = std::map<std::string, LayerOptions>;

}  // namespace velmor::control
