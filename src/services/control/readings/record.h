// A stored reading as the views show it.

#pragma once

#include <string>

#include "base/result.h"
#include "base/time.h"
#include "platform/readings/row.h"
#include "value/record.h"

namespace velmor::control {

struct Record {
  // Fails when the time stamp, or data of a numeric type, does not parse.
  static Result<Record> From(readings::Row row);

  Time time;
  std::string timestamp;  // `time` with nine fraction digits.
  std::string data_id;
  std::string data_type;
  Value data;  // A number for the numeric types, if JSON has one for it; else the stored text.
  std::string area_id;
  std::string layer_id;
  std::string kind_id;
  std::string virtual_device_id;
  std::string device_id;

  static constexpr auto kFields = Fields(
      Field("Timestamp", &Record::timestamp), Field("DataId", &Record::data_id),
      Field("DataType", &Record::data_type), Field("Data", &Record::data),
      Field("AreaId", &Record::area_id), Field("LayerId", &Record::layer_id),
      Field("KindId", &Record::kind_id), Field("VirtualDeviceId", &Record::virtual_device_id),
      Field("DeviceId", &Record::device_id));
};

}  // namespace velmor::control
