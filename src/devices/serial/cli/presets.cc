/*
 * Builds the presets from two tables, one of sensors and one of intervals, anew at each call. A
 * new row in either table is enough to add presets.
 */
#include "devices/serial/cli/presets.h"

#include "base/bytes.h"
#include "base/text.h"

namespace velmor::serial_cli {
namespace {

using zigbee_v2::Command;

struct Sensor {
  std::string_view name;
  // Without a value the sensor gets no preset of this kind, as with "radar".
  std::optional<Command> on;
  std::optional<Command> off;
  Command set_interval;
  size_t padding;  // Zeros that end the data of `set_interval`.
};

constexpr Sensor kSensors[] = {
    {"temp", Command{0x0010}, Command{0x0011}, Command{0x0012}, 4},
    {"imu", Command{0x0020}, Command{0x0021}, Command{0x0022}, 4},
    {"radar", std::nullopt, std::nullopt, Command{0x0062}, 1},
};

constexpr struct {
  std::string_view name;
  uint32_t milliseconds;
} kIntervals[] = {{"300ms", 300}, {"500ms", 500}, {"1s", 1000}, {"5s", 5000}};

}  // namespace

std::vector<Preset> PresetsOf(std::string_view model) {
  if (!EqualsIgnoreCase(model, kMultiSensorModel)) return {};

  std::vector<Preset> presets = {{"version", {Command::kVersion}}};
  for (const Sensor& sensor : kSensors) {
    if (sensor.on) presets.push_back({fmt::format("{}-on", sensor.name), {*sensor.on}});
    if (sensor.off) presets.push_back({fmt::format("{}-off", sensor.name), {*sensor.off}});

    for (const auto& [name, milliseconds] : kIntervals) {
      ByteWriter data(ByteOrder::kLittle);
      // The interval is written twice, low byte first, and then the padding. For
      // "temp-interval-300ms" that is 2C 01 00 00 two times and four zeros, 12 bytes in all; for
      // "radar" it is 9.
      data.Uint32(milliseconds).Uint32(milliseconds).Zeros(sensor.padding);
      presets.push_back(
          {fmt::format("{}-interval-{}", sensor.name, name), {sensor.set_interval, data.Take()}});
    }
  }
  return presets;
}

// The name must match exactly, although the case of the model does not matter.
std::optional<zigbee_v2::Request> PresetFor(std::string_view model, std::string_view name) {
  for (const Preset& preset : PresetsOf(model)) {
    if (preset.name == name) return preset.request;
  }
  return std::nullopt;
}

}  // namespace velmor::serial_cli
