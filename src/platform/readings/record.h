// A reading as a device manager sends it to the trigger manager.
//
//   readings::Datareadings record = readings::NewDatareadings(origin);
//   TRY(record.SetData(21.5));
//   TRY(client.PostJson(context, record));

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/time.h"
#include "platform/readings/data.h"
#include "value/record.h"

namespace velmor::readings {

// Where a reading comes from.
struct Origin {
  std::string area_id;
  std::string layer_id;
  std::string kind_id;
  std::string virtual_device_id;  // The binding.
  std::string physical_device_id;

  bool operator==(const Origin&) const = default;

  static constexpr auto kFields = Fields(
      Field("AreaId", &Origin::area_id), Field("LayerId", &Origin::layer_id),
      Field("KindId", &Origin::kind_id), Field("VirtualDeviceId", &Origin::virtual_device_id),
      Field("PhysicalDeviceId", &Origin::physical_device_id));
};

// RFC 3339 in UTC, without trailing zeros in the fraction.
std::string ConvertTimestamp(const Time& time);

struct Datareadings {
  void SetTimestamp(const Time& time) { timestamp = ConvertTimestamp(time); }

  // Each sets type and data together, or fails and changes nothing.
  Status SetData(const Value& value);
  Status SetData(DataType type, const Value& value);

  Origin origin;
  std::string timestamp;
  std::string data_id;
  DataType data_type = DataType::kString;
  std::string data;  // The text form that `data_type` prescribes.

  static constexpr auto kFields =
      Fields(Embed(&Datareadings::origin), Field("Timestamp", &Datareadings::timestamp),
             Field("DataId", &Datareadings::data_id), Field("DataType", &Datareadings::data_type),
             Field("Data", &Datareadings::data));
};

// An empty text, read now, with a new identifier.
Datareadings NewDatareadings(Origin origin);

// The trigger manager's answer to a list of readings that it did not wholly store. A sender that
// posts again only those of `not_stored`, the positions in its list, stores no reading twice.
struct DatareadingsRefusal {
  std::string error;
  std::vector<uint64_t> not_stored;

  static constexpr auto kFields = Fields(Field("error", &DatareadingsRefusal::error),
                                         Field("notStored", &DatareadingsRefusal::not_stored));
};

}  // namespace velmor::readings
