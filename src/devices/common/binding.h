// A binding, which the REST APIs call a virtual device, places the readings of one physical device
// and one data kind on an area and a layer of the layout.

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "base/error.h"
#include "base/result.h"
#include "value/record.h"

namespace velmor::devices {

inline constexpr ErrorKind kErrDeviceNotFound{"device not found"};
inline constexpr ErrorKind kErrVirtualDeviceNotFound{"virtual device not found"};
inline constexpr ErrorKind kErrVirtualDeviceExist{"virtual device already exist"};
inline constexpr ErrorKind kErrBindingTextTooLong{"virtual device text too long"};

// The longest identifier or name that a binding keeps. Real ones have tens of bytes, and every
// listing of a family's bindings reads all of them.
inline constexpr size_t kMaxBindingTextLength = 512;

// What is absent stays as it is. A binding's device and kind never change.
struct BindingChange {
  std::optional<std::string> name = {};
  std::optional<int64_t> num_order = {};
  std::optional<std::string> area_id = {};
  std::optional<std::string> layer_id = {};
  std::optional<bool> enabled = {};

  static constexpr auto kFields =
      Fields(Field("Name", &BindingChange::name), Field("NumOrder", &BindingChange::num_order),
             Field("AreaId", &BindingChange::area_id), Field("LayerId", &BindingChange::layer_id),
             Field("Enabled", &BindingChange::enabled));
};

// Fails with kErrBindingTextTooLong, naming the first text that is longer than
// kMaxBindingTextLength.
Status CheckTextLengths(const BindingChange& change);

struct Binding {
  void Apply(const BindingChange& change);

  // As for a change, over every text of the binding.
  Status CheckTextLengths() const;

  std::string id;  // A UUID in lower case, with hyphens. No other spelling finds the binding.
  std::string device_id;
  std::string kind_id;
  bool enabled = false;  // Readings flow only while it is.
  std::string area_id;
  std::string layer_id;
  std::string name;
  int64_t num_order = 0;

  bool operator==(const Binding&) const = default;

  static constexpr auto kFields =
      Fields(Field("Id", &Binding::id), Field("DeviceId", &Binding::device_id),
             Field("KindId", &Binding::kind_id), Field("Enabled", &Binding::enabled),
             Field("AreaId", &Binding::area_id), Field("LayerId", &Binding::layer_id),
             Field("Name", &Binding::name), Field("NumOrder", &Binding::num_order));
  static constexpr std::tuple kColumns{&Binding::id,      &Binding::device_id, &Binding::kind_id,
                                       &Binding::enabled, &Binding::area_id,   &Binding::layer_id,
                                       &Binding::name,    &Binding::num_order};
};

// Where a binding shows on the layout: all that a summary of its device tells of it.
struct BindingPlace {
  std::string id;
  std::string device_id;
  std::string area_id;
  std::string layer_id;

  static constexpr std::tuple kColumns{&BindingPlace::id, &BindingPlace::device_id,
                                       &BindingPlace::area_id, &BindingPlace::layer_id};
};

}  // namespace velmor::devices
