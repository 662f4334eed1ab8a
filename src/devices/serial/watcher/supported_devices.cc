/*
 * Loads the user's list of supported devices and turns a USB device found by a poll into the entry
 * that the registrar acts on. The watch mode decides both how a row is matched to a device and how
 * much of the row's line settings counts. Names in a row are looked up in the tables below, and
 * one that is not found falls back to a default, so a bad row still yields an entry.
 */
#include "devices/serial/watcher/supported_devices.h"

#include <algorithm>
#include <optional>
#include <span>

#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "platform/installation/paths.h"
#include "platform/log/log.h"
#include "value/json.h"

namespace velmor::serial {
namespace {

constexpr int kFewestDataBits = 5;
constexpr int kMostDataBits = 8;

// The names are in lower case because EntryFor() lowers the row's receive type before it looks
// here: "Hanna-PCA3xx" is found as "hanna-pca3xx". A name with a capital would never match.
constexpr EnumName<DeviceType> kDeviceTypes[] = {
    {DeviceType::kZigbee, "zigbee"},
    {DeviceType::kEnOcean, "enocean"},
    {DeviceType::kBarcode, "barcode"},
    {DeviceType::kDistance, "distance"},
    {DeviceType::kLidar, "lidar"},
    {DeviceType::kOrcuvm03, "orcuvm03"},
    {DeviceType::kOmron2jcieBu01, "2jciebu01"},
    {DeviceType::kGps, "gps"},
    {DeviceType::kTr7a, "tr7a"},
    {DeviceType::kModbus, "modbus"},
    {DeviceType::kHannaPca3xx, "hanna-pca3xx"},
};

constexpr EnumName<Parity> kParities[] = {
    {Parity::kNone, "NoParity"},   {Parity::kOdd, "OddParity"},     {Parity::kEven, "EvenParity"},
    {Parity::kMark, "MarkParity"}, {Parity::kSpace, "SpaceParity"},
};

constexpr EnumName<StopBits> kStopBits[] = {
    {StopBits::kOne, "OneStopBit"},
    {StopBits::kOneAndAHalf, "OnePointFiveStopBits"},
    {StopBits::kTwo, "TwoStopBits"},
};

// Compares exactly, case included, so "twostopbits" does not find "TwoStopBits". Callers that want
// to ignore case must lower the name first.
template <typename Enum>
std::optional<Enum> ValueNamed(std::span<const EnumName<Enum>> names, std::string_view name) {
  const auto found = std::ranges::find(names, name, &EnumName<Enum>::name);
  if (found == names.end()) return std::nullopt;
  return found->value;
}

// Only the baud rate is set at the start. A setting that is refused is left untouched, so it keeps
// the default that LineSettings gives it, which the warnings must go on naming correctly.
LineSettings DetailedLine(const DeviceConfig& row, std::string_view path) {
  LineSettings line{.baud_rate = row.baud_rate};

  // Both ends count: 5 and 8 are taken, 9 is not. The 0 that a DeviceConfig starts with is refused
  // too, and so is logged.
  if (row.data_bits >= kFewestDataBits && row.data_bits <= kMostDataBits) {
    line.data_bits = row.data_bits;
  } else {
    log::Warn("Invalid DataBits value: {}. Defaulting to 8", row.data_bits);
  }

  if (const std::optional<Parity> parity = ValueNamed<Parity>(kParities, row.parity)) {
    line.parity = *parity;
  } else {
    log::Warn("Failed to set parity for device {}: invalid parity: {}. Defaulting to NoParity",
              path, row.parity);
  }

  if (const std::optional<StopBits> stop_bits = ValueNamed<StopBits>(kStopBits, row.stop_bits)) {
    line.stop_bits = *stop_bits;
  } else {
    log::Warn(
        "Failed to set stop bits for device {}: invalid stop bits: {}. Defaulting to OneStopBit",
        path, row.stop_bits);
  }
  return line;
}

// In the normal mode both identifiers must match, so two devices of the same model share a row.
// The detailed mode looks at the whole path and ignores the identifiers.
bool Matches(const DeviceConfig& row, const UsbDevice& device, WatchMode mode) {
  if (mode == WatchMode::kDetailed) return EqualsIgnoreCase(row.port_name, device.path);
  return EqualsIgnoreCase(row.vendor_id, device.vendor_id) &&
         EqualsIgnoreCase(row.product_id, device.product_id);
}

}  // namespace

Result<SupportedDevices> SupportedDevices::Load(std::string_view path, WatchMode mode) {
  // The list is the user's to edit, and is kept over restarts: what stands at its name may be no
  // file that can be read whole.
  const std::string text = TRY(ReadRegularFile(path, installation::kLargestSharedSettingsFile));
  auto rows = TRY(json::DecodeFirst<std::vector<DeviceConfig>>(text));
  return SupportedDevices{mode, std::move(rows)};
}

DeviceEntry SupportedDevices::EntryFor(const UsbDevice& device) const {
  // The first match wins, so the order of the rows matters when several fit.
  const auto row = std::ranges::find_if(
      rows, [&](const DeviceConfig& candidate) { return Matches(candidate, device, mode); });
  if (row == rows.end()) {
    // The id here is the full path, "/dev/ttyUSB0", while a known device gets "ttyUSB0".
    return {.id = device.path, .name = "Unknown device", .port = device.path, .mode = "Passive"};
  }

  // In the normal mode the row's data bits, parity and stop bits are not even checked, so bad ones
  // are not logged. An unknown receive type becomes kGeneric without a warning.
  return {.id = BaseName(device.path),
          .name = row->display_name,
          .port = device.path,
          .line = mode == WatchMode::kDetailed ? DetailedLine(*row, device.path)
                                               : LineSettings{.baud_rate = row->baud_rate},
          .delimiter = row->delimiter,
          .type = ValueNamed<DeviceType>(kDeviceTypes, AsciiLower(row->receive_type))
                      .value_or(DeviceType::kGeneric),
          .command = row->command,
          .start_command = row->start_command,
          .stop_command = row->stop_command,
          .mode = row->mode,
          .protocol = row->protocol,
          .interval_ms = row->interval_ms,
          .settings = row->settings};
}

}  // namespace velmor::serial
