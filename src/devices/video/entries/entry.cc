/*
 * Checks what is entered by hand for a camera, derives the identifiers of entries and turns stored
 * manual entries into device entries. Id() is empty for an entry that is not valid; for RTSP, and
 * for a folder without an id, it is random at each call, so a caller that needs it twice must keep
 * it. ConvertFrom() does not check the target, which is left to the validation functions.
 */
#include "devices/video/entries/entry.h"

#include "base/encoding.h"
#include "base/file.h"
#include "base/pattern.h"
#include "base/random.h"
#include "base/text.h"
#include "base/uuid.h"
#include "net/url.h"

namespace velmor::video {
namespace {

constexpr std::string_view kFolderPrefix = "ImageFolder";
constexpr std::string_view kRtspPrefix = "RTSP-";
constexpr std::string_view kOnvifPrefix = "Camera";
constexpr std::string_view kOnvifScheme = "http://";
constexpr std::string_view kDeviceServicePath = "/onvif/device_service";

// Textual only: 300.1.1.1 passes, a host name does not. Group 1 is the address without the port.
const Pattern& OnvifTarget() {
  // The port is matched as loosely as the address: 99999 passes.
  static const Pattern kPattern(R"(^(\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3})(:\d{1,5})?$)");
  return kPattern;
}

}  // namespace

// Gives two digits for each byte: RandomId(3) has 6 digits, RandomId(6) has 12.
std::string RandomId(size_t count) { return EncodeHexUpper(RandomBytes(count)); }

std::string OnvifEntry::Id() const {
  if (!IsValid()) return {};
  const Result<net::Url> url = net::Url::Parse(xaddr);
  // The host name comes without the port, so two cameras on ports 80 and 8080 of one host share an
  // identifier.
  return url ? url->Hostname() : std::string();
}

bool ImageFolderEntry::IsValid() const {
  return IsValidImageFolderTarget(absolute_path).has_value();
}

std::string ImageFolderEntry::Id() const {
  if (!IsValid()) return {};
  return id.empty() ? RandomId(6) : id;
}

bool RtspEntry::IsValid() const { return IsValidRtspTarget(url).has_value(); }

std::string RtspEntry::Id() const {
  return IsValid() ? std::string(kRtspPrefix) + RandomId(3) : std::string();
}

std::string UvcEntry::Id() const {
  if (!IsValid()) return {};
  return fmt::format("{:04X}.{:04X}.{}", vendor_id, product_id, serial_number);
}

std::unique_ptr<DeviceEntry> ConvertFrom(const ManualEntry& manual) {
  if (manual.type == kEntryOnvif) {
    std::string address = manual.target;
    // The two tests leave a complete URL as it is, while a bare host and port get the scheme and
    // the path added.
    if (!address.starts_with(kOnvifScheme)) address.insert(0, kOnvifScheme);
    if (!address.ends_with(kDeviceServicePath)) address += kDeviceServicePath;
    auto entry = std::make_unique<OnvifEntry>();
    // Random, so it differs at each conversion; the entry and its device share the one made here.
    entry->uuid = Uuid::Random().ToString();
    entry->name = manual.device_id;
    entry->xaddr = address;
    entry->device = {.id = entry->uuid, .name = manual.device_id, .xaddr = address};
    return entry;
  }
  if (manual.type == kEntryFolder) {
    auto entry = std::make_unique<ImageFolderEntry>();
    entry->absolute_path = manual.target;
    // ImageFolder0A0B0C0D0E0F becomes 0A0B0C0D0E0F; an id without the prefix is kept whole.
    entry->id = manual.device_id.size() >= kFolderPrefix.size() &&
                        manual.device_id.starts_with(kFolderPrefix)
                    ? manual.device_id.substr(kFolderPrefix.size())
                    : manual.device_id;
    return entry;
  }
  if (manual.type == kEntryRtsp) {
    auto entry = std::make_unique<RtspEntry>();
    entry->device_id = manual.device_id;
    entry->url = manual.target;
    return entry;
  }
  return nullptr;
}

// Asks the file system at each call, and so do IsValid() and Id() of ImageFolderEntry: their
// answer can change when the folder does.
Status IsValidImageFolderTarget(std::string_view path) {
  if (!path.starts_with('/')) return Error("require absolute path");
  const Result<FileInfo> info = Stat(path);
  if (!info) {
    // The folder camera's self-test tells the user about a folder that is still missing.
    if (info.Is(kErrNotFound)) return {};
    return info.error();
  }
  if (!info->IsFolder()) return Error("not a folder");
  return {};
}

Status IsValidRtspTarget(std::string_view url) {
  const net::Url parsed = TRY(net::Url::Parse(url));
  if (parsed.scheme != "rtsp" && parsed.scheme != "rtspu") {
    return Error("invalid scheme for RTSP source: must be 'rtsp' or 'rtspu'");
  }
  // The misspelling is what clients have always been shown.
  if (parsed.host.empty()) return Error("invalid url for RTSP srouce: missing host");
  return {};
}

Status IsValidEntryTarget(std::string_view type, std::string_view target) {
  if (type == kEntryOnvif) {
    // Wants a bare IPv4 address with an optional port. A target with scheme and path, which
    // ConvertFrom() would take, is refused here.
    if (!OnvifTarget().Matches(target)) return Error("no ip match");
    return {};
  }
  if (type == kEntryFolder) return IsValidImageFolderTarget(target);
  if (type == kEntryRtsp) return IsValidRtspTarget(target);
  return Errorf("{} not supported", type);
}

Result<std::string> GuessDeviceId(std::string_view type, std::string_view target) {
  if (type != kEntryOnvif) return kErrNoGuess;
  const std::optional<PatternMatch> match = OnvifTarget().Find(target);
  if (!match) return kErrNoGuess;
  // Group 1 leaves out the port, so one address with port 80 and with port 8080 gives the same
  // device id.
  return fmt::format("{}{}", kOnvifPrefix, (*match)[1]);
}

// RTSP-0A0B0C and ImageFolder0A0B0C0D0E0F show the two forms. An ONVIF id comes from the target
// instead, through GuessDeviceId().
Result<std::string> GenerateDeviceId(std::string_view type) {
  if (type == kEntryRtsp) return std::string(kRtspPrefix) + RandomId(3);
  if (type == kEntryFolder) return std::string(kFolderPrefix) + RandomId(6);
  return kErrIdGenerationNotSupported;
}

}  // namespace velmor::video
