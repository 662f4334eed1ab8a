#include "devices/video/entries/entry.h"

#include <gtest/gtest.h>

#include "base/file.h"
#include "base/pattern.h"
#include "support/expect.h"

namespace velmor::video {
namespace {

TEST(EntryTest, ManualOnvifEntriesGetTheDeviceServiceAddress) {
  const struct {
    std::string_view target;
    std::string_view address;
  } cases[] = {
      {"192.168.1.20", "http://192.168.1.20/onvif/device_service"},
      {"192.168.1.20:8080", "http://192.168.1.20:8080/onvif/device_service"},
      {"http://10.0.0.1/onvif/device_service", "http://10.0.0.1/onvif/device_service"},
  };
  for (const auto& [target, address] : cases) {
    const auto entry =
        ConvertFrom({.type = "ONVIF", .target = std::string(target), .device_id = "Cam"});
    const auto& onvif = dynamic_cast<const OnvifEntry&>(*entry);
    EXPECT_EQ(onvif.xaddr, address);
    EXPECT_EQ(onvif.device.xaddr, address);
    EXPECT_EQ(onvif.device.id, onvif.uuid);
    EXPECT_EQ(onvif.name, "Cam");
  }
  const ManualEntry manual{.type = "ONVIF", .target = "10.0.0.5"};
  EXPECT_NE(dynamic_cast<const OnvifEntry&>(*ConvertFrom(manual)).uuid,
            dynamic_cast<const OnvifEntry&>(*ConvertFrom(manual)).uuid);
  EXPECT_EQ(ConvertFrom(manual)->Id(), "10.0.0.5");
}

TEST(EntryTest, FolderEntriesKeepTheirStoredIdentifier) {
  const auto kept =
      ConvertFrom({.type = "Folder", .target = "/x", .device_id = "ImageFolder3F2A9C01B7E4"});
  EXPECT_EQ(kept->Id(), "3F2A9C01B7E4");
  const auto drawn = ConvertFrom({.type = "Folder", .target = "/x", .device_id = "ImageFolder"});
  EXPECT_EQ(drawn->Id().size(), 12u);
  EXPECT_NE(drawn->Id(), drawn->Id());
  EXPECT_EQ(ConvertFrom({.type = "UVC", .target = "x"}), nullptr);

  const auto rtsp =
      ConvertFrom({.type = "RTSP", .target = "rtsp://cam/live", .device_id = "RTSP-ABCDEF"});
  EXPECT_EQ(dynamic_cast<const RtspEntry&>(*rtsp).ForDevice(), "RTSP-ABCDEF");
  EXPECT_TRUE(Pattern("^RTSP-[0-9A-F]{6}$").Matches(rtsp->Id()));
}

TEST(EntryTest, TargetsOfManualEntries) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const std::string file = folder.Path() + "/file";
  ASSERT_OK(WriteFile(file, ""));
  const struct {
    std::string_view type;
    std::string target;
    std::string_view error;  // Empty when valid.
  } cases[] = {
      {"ONVIF", "10.0.0.5:80", ""},
      {"ONVIF", "300.1.1.1", ""},
      {"ONVIF", "camera.local", "no ip match"},
      {"Folder", "relative/path", "require absolute path"},
      {"Folder", folder.Path() + "/missing", ""},
      {"Folder", folder.Path(), ""},
      {"Folder", file, "not a folder"},
      {"RTSP", "http://cam/x", "invalid scheme for RTSP source: must be 'rtsp' or 'rtspu'"},
      {"RTSP", "rtsp:///x", "invalid url for RTSP srouce: missing host"},
      {"RTSP", "rtspu://cam:554/x", ""},
      {"UVC", "anything", "UVC not supported"},
  };
  for (const auto& [type, target, error] : cases) {
    EXPECT_EQ(ErrorText(IsValidEntryTarget(type, target)), error) << type << " " << target;
  }
}

TEST(EntryTest, DeviceIdentifiers) {
  EXPECT_EQ(MUST(GuessDeviceId("ONVIF", "10.0.0.5:554")), "Camera10.0.0.5");
  EXPECT_TRUE(GuessDeviceId("Folder", "/x").Is(kErrNoGuess));
  EXPECT_TRUE(GuessDeviceId("ONVIF", "cam.local").Is(kErrNoGuess));
  EXPECT_TRUE(Pattern("^RTSP-[0-9A-F]{6}$").Matches(MUST(GenerateDeviceId("RTSP"))));
  EXPECT_TRUE(Pattern("^ImageFolder[0-9A-F]{12}$").Matches(MUST(GenerateDeviceId("Folder"))));
  EXPECT_TRUE(GenerateDeviceId("UVC").Is(kErrIdGenerationNotSupported));

  UvcEntry uvc;
  uvc.vendor_id = 0x46D;
  uvc.product_id = 0x825;
  uvc.serial_number = "1234";
  EXPECT_EQ(uvc.Id(), "046D.0825.1234");
  uvc.product_id = 0;
  EXPECT_EQ(uvc.Id(), "");
  EXPECT_FALSE(uvc.IsValid());

  OnvifEntry onvif;
  onvif.uuid = "u";
  onvif.xaddr = "http://[fe80::1]:8080/onvif/device_service";
  EXPECT_EQ(onvif.Id(), "fe80::1");
  onvif.uuid.clear();
  EXPECT_EQ(onvif.Id(), "");
}

}  // namespace
}  // namespace velmor::video
