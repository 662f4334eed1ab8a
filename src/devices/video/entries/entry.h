// Device entries tell the camera layer which camera to make: ONVIF cameras that discovery found,
// USB cameras on the bus, and the cameras that users add by hand. Also the device identifiers that
// the kinds derive from them.

#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "devices/video/settings/records.h"
#include "devices/video/uvc/uvc.h"
#include "net/onvif/device.h"

namespace velmor::video {

inline constexpr ErrorKind kErrNoGuess{"no guess on device id"};
inline constexpr ErrorKind kErrIdGenerationNotSupported{"id generation not supported"};

// Entries are plain values: all methods may be called from any thread.
class DeviceEntry {
 public:
  virtual ~DeviceEntry() = default;

  virtual std::string Id() const = 0;
  virtual bool IsValid() const = 0;
  virtual std::string_view Type() const = 0;
};

struct OnvifEntry final : DeviceEntry {
  // The host of the device service without port or brackets, when the entry is valid.
  std::string Id() const override;
  bool IsValid() const override { return !uuid.empty() && !xaddr.empty(); }
  std::string_view Type() const override { return kEntryOnvif; }

  std::string uuid;
  std::string name;
  std::string xaddr;
  onvif::Device device;
};

struct ImageFolderEntry final : DeviceEntry {
  // The stored identifier, or a new random one at every call when none is stored.
  std::string Id() const override;
  bool IsValid() const override;
  std::string_view Type() const override { return kEntryFolder; }

  std::string absolute_path;
  std::string id;  // Without the prefix "ImageFolder".
};

struct RtspEntry final : DeviceEntry {
  // "RTSP-" and a new random part at every call.
  std::string Id() const override;
  bool IsValid() const override;
  std::string_view Type() const override { return kEntryRtsp; }
  const std::string& ForDevice() const { return device_id; }

  std::string device_id;
  std::string url;
};

struct UvcEntry final : DeviceEntry {
  // "046D.0825.1234": vendor, product and serial number.
  std::string Id() const override;
  bool IsValid() const override { return vendor_id != 0 && product_id != 0; }
  std::string_view Type() const override { return kEntryUvc; }

  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  std::string serial_number;
  // The library context of the watcher that found the device.
  std::shared_ptr<uvc::Context> context;
};

// The entry that a stored manual entry stands for; null for a type that is not made by hand.
std::unique_ptr<DeviceEntry> ConvertFrom(const ManualEntry& manual);

// Whether a user may add a manual entry of `type` for `target`. "ONVIF" takes an IPv4 address
// with an optional port, "Folder" an absolute path that is a folder or does not exist yet, and
// "RTSP" an rtsp or rtspu URL with a host.
Status IsValidEntryTarget(std::string_view type, std::string_view target);
Status IsValidImageFolderTarget(std::string_view path);
Status IsValidRtspTarget(std::string_view url);

// "Camera" and the address of an ONVIF target, or kErrNoGuess.
Result<std::string> GuessDeviceId(std::string_view type, std::string_view target);

// A new random identifier for an RTSP or folder entry, or kErrIdGenerationNotSupported.
Result<std::string> GenerateDeviceId(std::string_view type);

// `count` random bytes in upper-case hexadecimal.
std::string RandomId(size_t count);

}  // namespace velmor::video
