#include "devices/serial/cli/usb_ports.h"

#include <unistd.h>

#include "base/file.h"
#include "base/path.h"
#include "devices/serial/cli/commands.h"
#include "support/expect.h"

namespace velmor::serial_cli {
namespace {

class UsbPortsTest : public testing::Test {
 protected:
  void AddUsbDevice(const std::string& folder, std::string_view vendor, std::string_view product) {
    ASSERT_OK(MakeFolders(sys_.Path(folder)));
    ASSERT_OK(WriteFile(sys_.Path(folder + "/idVendor"), fmt::format("{}\n", vendor)));
    ASSERT_OK(WriteFile(sys_.Path(folder + "/idProduct"), fmt::format("{}\n", product)));
  }

  void AddTerminal(std::string_view name, std::string_view device) {
    const std::string folder = JoinPath(sys_.Path("tty"), name);
    ASSERT_OK(MakeFolders(folder));
    ASSERT_OK(MakeFolders(sys_.Path(device)));
    ASSERT_EQ(::symlink(sys_.Path(device).c_str(), JoinPath(folder, "device").c_str()), 0);
  }

  // What a listing prints, followed by its error.
  template <typename Listing>
  std::string Output(Listing listing) {
    testing::internal::CaptureStdout();
    const Status listed = listing(sys_.Path("tty"));
    return testing::internal::GetCapturedStdout() + ErrorText(listed);
  }

  std::string Dongles(DongleList command) {
    return Output([&](std::string_view folder) { return command.Run(folder); });
  }

  const TemporaryFolder sys_ = MUST(TemporaryFolder::Create());
};

TEST_F(UsbPortsTest, ListsTheTerminalsOfUsbDevicesWithTheNearestOnesIds) {
  AddUsbDevice("usb1", "1d6b", "0002");
  AddUsbDevice("usb1/1-1", "10c4", "ea60");
  AddUsbDevice("usb1/1-2", "248a", "8840");
  AddUsbDevice("usb1/1-3", "0403", "6001");
  ASSERT_OK(WriteFile(sys_.Path("usb1/1-1/serial"), "ab12\n"));
  AddTerminal("ttyUSB0", "usb1/1-1/1-1:1.0/ttyUSB0");
  AddTerminal("ttyACM0", "usb1/1-2/1-2:1.0");
  AddTerminal("ttyUSB1", "usb1/1-3/1-3:1.0/ttyUSB1");

  const std::string header = "Name,VID,PID,SerialNumber\n";
  const std::string receiver3 = "/dev/ttyACM0,248A,8840,\n";
  const std::string receiver1 = "/dev/ttyUSB0,10C4,EA60,ab12\n";
  EXPECT_EQ(Output(PrintDevices), header + receiver3 + receiver1 + "/dev/ttyUSB1,0403,6001,\n");
  EXPECT_EQ(Dongles({}), header + receiver3 + receiver1);
  EXPECT_EQ(Dongles({.only_receiver1 = true}), header + receiver1);
  EXPECT_EQ(Dongles({.only_receiver3 = true, .no_header = true}), receiver3);
}

// A device names its own serial number, and must not add lines or columns to the listing with it.
TEST_F(UsbPortsTest, ASerialNumberIsOneField) {
  AddUsbDevice("usb1/1-1", "248a", "8840");
  ASSERT_OK(WriteFile(sys_.Path("usb1/1-1/serial"), "SN,1\n/dev/ttyUSB9,10C4,EA60,\"x\"\n"));
  AddTerminal("ttyACM0", "usb1/1-1/1-1:1.0");

  EXPECT_EQ(Dongles({.no_header = true}),
            "/dev/ttyACM0,248A,8840,\"SN,1\n/dev/ttyUSB9,10C4,EA60,\"\"x\"\"\"\n");
}

TEST_F(UsbPortsTest, OtherTerminalsAreNoPorts) {
  AddTerminal("ttyS0", "platform/serial8250");
  ASSERT_OK(MakeFolders(sys_.Path("tty/console")));

  EXPECT_EQ(Output(PrintDevices), "found no serial port devices");
  EXPECT_EQ(Dongles({}), "found no serial port devices");
}

}  // namespace
}  // namespace velmor::serial_cli
