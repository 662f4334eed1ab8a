#include <gmock/gmock.h>
#include <sys/stat.h>

#include <chrono>
#include <utility>

#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "devices/serial/watcher/registrar.h"
#include "devices/serial/watcher/supported_devices.h"
#include "platform/log/log_testing.h"
#include "support/expect.h"

namespace velmor::serial {
namespace {

using testing::ElementsAre;

TEST(UsbDevicesTest, ALineClaimsTheOneFileThatItNames) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  ASSERT_OK(MakeFolder(folder.Path("dev")));
  for (const char* name : {"ttyUSB1", "ttyUSB10", "TTYACM0", "ttyS0"}) {
    ASSERT_OK(WriteFile(JoinPath(folder.Path(), "dev", name), ""));
  }
  const auto list = [&folder](std::string_view script) {
    EXPECT_OK(WriteFile(folder.Path("lister"),
                        "#!/bin/sh\n" + ReplaceAll(script, "/dev", folder.Path("dev")), 0755));
    return GetUsbDevices({}, folder.Path("lister"), folder.Path("dev"));
  };

  EXPECT_THAT(MUST(list("echo a,b,/dev/ttyUSB1; echo c,d,/dev/ttyUSB1; echo e,f,/dev/ttyUSB2; echo;"
                        "echo g,h,/dev/ttyS0; echo i,/dev/ttyUSB10; echo j,k,/dev/ttyUSB10,l;"
                        "printf m,n,/dev/TTYACM0")),
              ElementsAre(UsbDevice{"a", "b", folder.Path("dev/ttyUSB1")},
                          UsbDevice{"m", "n", folder.Path("dev/TTYACM0")}));
  EXPECT_EQ(ErrorText(list("echo a,b,/dev/ttyUSB1; exit 3")), "exit status 3");
  // A lister that writes on and on is stopped at its first line that is too long, also one that
  // has not ended yet, rather than read to its end.
  for (const char* script :
       {"printf %0100000d 0; exec sleep 60", "printf '%070000d\\n' 0; exec sleep 60"}) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ErrorText(list(script)), "the lister's line is too long") << script;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << script;
  }
}

TEST(SupportedDevicesTest, AListThatIsNoFileOfItsOwnSizeIsRefused) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  ASSERT_EQ(::mkfifo(folder.Path("pipe").c_str(), 0600), 0);
  ASSERT_OK(MUST(File::Create(folder.Path("large"))).Truncate(uint64_t{9} << 20));
  EXPECT_EQ(ErrorText(SupportedDevices::Load(folder.Path("pipe"), WatchMode::kDetailed)),
            "open " + folder.Path("pipe") + ": not a regular file");
  EXPECT_EQ(ErrorText(SupportedDevices::Load(folder.Path("large"), WatchMode::kNormal)),
            "read " + folder.Path("large") + ": too large");
}

TEST(SupportedDevicesTest, TheModeDecidesTheMatchAndTheLine) {
  const log::CapturedLog log;
  SupportedDevices supported{.rows = {{.vendor_id = "10c4",
                                       .product_id = "EA60",
                                       .port_name = "/dev/TTYusb1",
                                       .receive_type = "Hanna-PCA3xx",
                                       .baud_rate = 9600,
                                       .data_bits = 9,
                                       .parity = "OddParity",
                                       .stop_bits = "twostopbits"}}};
  const UsbDevice known_ids{"ea60", "10C4", "/dev/ttyUSB0"};
  const UsbDevice known_path{"1", "2", "/dev/ttyUSB1"};

  DeviceEntry entry = supported.EntryFor(known_ids);
  EXPECT_EQ(entry.id, "ttyUSB0");
  EXPECT_EQ(entry.type, DeviceType::kHannaPca3xx);
  EXPECT_EQ(entry.line.baud_rate, 9600);
  EXPECT_EQ(entry.line.parity, Parity::kNone);
  EXPECT_EQ(supported.EntryFor(known_path).type, DeviceType::kGeneric);

  supported.mode = WatchMode::kDetailed;
  EXPECT_EQ(supported.EntryFor(known_ids).name, "Unknown device");
  entry = supported.EntryFor(known_path);
  EXPECT_EQ(entry.line.parity, Parity::kOdd);
  EXPECT_EQ(entry.line.data_bits, 8);
  EXPECT_EQ(entry.line.stop_bits, StopBits::kOne);
  EXPECT_THAT(log.Lines(),
              ElementsAre("WARN Invalid DataBits value: 9. Defaulting to 8",
                          "WARN Failed to set stop bits for device /dev/ttyUSB1: invalid stop "
                          "bits: twostopbits. Defaulting to OneStopBit"));
}

// Writes "+" for each attempt to add, and "-" for each removal of something that it has.
class RecordingComponent : public Component {
 public:
  Status Add(const Context& /*context*/, const DeviceEntry& /*entry*/) override {
    calls += '+';
    has_device = opens;
    hung_up = false;
    return opens ? Status() : Error("busy");
  }
  void Remove(std::string_view /*port_id*/) override {
    if (std::exchange(has_device, false)) calls += '-';
  }
  void Clear() override {}
  bool HasHungUp(std::string_view /*port_id*/) const override { return has_device && hung_up; }
  std::vector<std::shared_ptr<Device>> ListDevices() const override { return {}; }

  std::string calls;
  bool opens = true;
  bool has_device = false;
  bool hung_up = false;
};

TEST(RegistrarTest, AddsAndRemovesAsThePollsGo) {
  const log::CapturedLog log;

  // A poll lists the device (L), misses it (.), lists it with its port hung up (H), or lists it
  // with a port that is dead and does not open (X). In the calls "|" ends each poll.
  const struct {
    std::string_view polls, calls;
  } cases[] = {
      {"LL.L.L", "+||||||"},
      {"L..L", "+||-|+|"},
      {"XLL..L", "+|||||+|"},
      {"LHL", "+|-+||"},
      {"L.H", "+||-+|"},
      // A port that does not open again after a hang-up waits to be plugged in again.
      {"LXXLL..L", "+|-+||||||+|"},
  };
  for (const auto& [polls, calls] : cases) {
    RecordingComponent component;
    Registrar registrar(
        [&component](DeviceType type) { return type == DeviceType::kGps ? &component : nullptr; });

    for (const char poll : polls) {
      std::vector<DeviceEntry> entries = {{.id = "/dev/ttyUSB9"}};
      if (poll != '.') entries.push_back({.id = "ttyUSB0", .type = DeviceType::kGps});
      component.opens = poll != 'X';
      component.hung_up = poll == 'H' || poll == 'X';
      registrar.EntriesReceived({}, entries);
      component.calls += '|';
    }
    EXPECT_EQ(component.calls, calls) << polls;
  }
  // Once for the start that failed, and once for the port that did not open after its hang-up.
  EXPECT_EQ(std::ranges::count_if(log.Lines(),
                                  [](std::string_view line) {
                                    return line.starts_with("ERROR fail to add device ttyUSB0");
                                  }),
            2);
}

}  // namespace
}  // namespace velmor::serial
