/*
 * Turns binary sensor records into structs of scaled values. A parse function checks the length
 * once through OpenRecord, then hands one ByteReader to the Read helpers. The reader moves on with
 * each read, so the order of the initializers must stay the order of the bytes in the record.
 */
#include "devices/common/decoders/omron.h"

#include "base/bytes.h"
#include "base/name_table.h"
#include "devices/common/decoders/too_short.h"

namespace velmor::devices {
namespace {

// The sequence number and the 16 bytes that ReadSensingData takes: 1 + 16 = 17.
constexpr size_t kSensingDataSize = 17;
constexpr size_t kLatestDataLongSize = 49;
// The sequence number, 11 bytes of indices and three accelerations of 2 bytes: 1 + 11 + 6 = 18.
constexpr size_t kCalculationDataSize = 18;

constexpr Named<uint8_t> kVibrations[] = {{1, "vibration"}, {2, "earthquake"}};

// A reader behind the sequence number, with which every record begins.
Result<ByteReader> OpenRecord(std::string_view data, size_t size) {
  // The only length check. The reads that follow stay within `size`, so a field added to a helper
  // must still fit the constants of its callers.
  if (data.size() < size) return kErrDataTooShort;
  return ByteReader(data.substr(1), ByteOrder::kLittle);
}

OmronSensingData ReadSensingData(ByteReader& reader) {
  // Initializers in braces run from left to right, which these reads rely on. A raw temperature of
  // 2150 becomes 21.5.
  return {.temperature = reader.Int16() / 100.0,
          .relative_humidity = reader.Int16() / 100.0,
          .ambient_light = reader.Int16(),
          .pressure = reader.Int32() / 1000.0,
          .sound_noise = reader.Int16() / 100.0,
          .equivalent_tvoc = reader.Int16(),
          .equivalent_co2 = reader.Int16()};
}

OmronIndices ReadIndices(ByteReader& reader) {
  // A vibration byte that kVibrations does not list, such as 0, becomes "none".
  return {
      .discomfort_index = reader.Int16() / 100.0,
      .heat_stroke = reader.Int16() / 100.0,
      .vibration_information = std::string(FindName(kVibrations, reader.Uint8()).value_or("none")),
      .si_value = reader.Uint16() / 10.0,
      .pga = reader.Uint16() / 10.0,
      .seismic_intensity = reader.Uint16() / 1000.0};
}

}  // namespace

Result<OmronSensingData> ParseOmronSensingData(std::string_view data) {
  ByteReader reader = TRY(OpenRecord(data, kSensingDataSize));
  return ReadSensingData(reader);
}

Result<OmronLatestDataLong> ParseOmronLatestDataLong(std::string_view data) {
  ByteReader reader = TRY(OpenRecord(data, kLatestDataLongSize));
  // Reads 1 + 16 + 11 = 28 of the 49 bytes that it demands.
  return OmronLatestDataLong{.sensing = ReadSensingData(reader), .indices = ReadIndices(reader)};
}

Result<OmronCalculationData> ParseOmronCalculationData(std::string_view data) {
  ByteReader reader = TRY(OpenRecord(data, kCalculationDataSize));
  return OmronCalculationData{.indices = ReadIndices(reader),
                              .acceleration_x = reader.Int16() / 10.0,
                              .acceleration_y = reader.Int16() / 10.0,
                              .acceleration_z = reader.Int16() / 10.0};
}

}  // namespace velmor::devices
