// A reading that has been accepted, and the row of the table "SensorData" that keeps it.

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/result.h"
#include "base/time.h"
#include "platform/readings/data.h"
#include "platform/readings/record.h"

namespace velmor::readings {

struct Reading {
  Origin origin;
  Time timestamp;
  std::string data_id;
  DataType data_type = DataType::kString;
  Value data;  // As DataFromString() gives it.
  // What the store keeps in place of DataToString() of `data`, which can hold less: StoredForm().
  std::optional<std::string> stored_data;
};

// UTC with exactly nine fraction digits, so that the order of the texts is that of the times.
std::string FormatStoredTime(const Time& time);

// The stored form of a bound on times, for comparing with the stored texts. A time after the last
// that the form can hold is taken as that last one: its own text, with five digits in its year,
// would sort before every stored time.
std::string FormatStoredBound(const Time& time);

// Takes nine fraction digits only, and gives the time in UTC.
Result<Time> ParseStoredTime(std::string_view text);

// Whether the stored form of `time` reads back: its year in UTC is from 0 to 9999. A stamp late on
// 31 December 9999 with an offset behind UTC falls in the year 10000 there, and one early on 1
// January of the year 0 with an offset ahead of UTC in the year -1.
bool IsStorableTime(const Time& time);

struct Row {
  // For statements whose results are read as a Row.
  static constexpr std::string_view kColumnNames =
      "Id,AreaId,LayerId,KindId,Timestamp,Data,DataType,DataId,VirtualDeviceId,PhysicalDeviceId";

  int64_t id = 0;
  std::string area_id;
  std::string layer_id;
  std::string kind_id;
  std::string timestamp;
  std::string data;
  std::string data_type;
  std::string data_id;
  std::string virtual_device_id;
  std::string physical_device_id;

  static constexpr std::tuple kColumns{&Row::id,
                                       &Row::area_id,
                                       &Row::layer_id,
                                       &Row::kind_id,
                                       &Row::timestamp,
                                       &Row::data,
                                       &Row::data_type,
                                       &Row::data_id,
                                       &Row::virtual_device_id,
                                       &Row::physical_device_id};
};

// Fails when the time stamp, the type or the data does not parse.
Result<Reading> ToReading(const Row& row);

}  // namespace velmor::readings
