#include "devices/video/console/console.h"

#include <gmock/gmock.h>

#include <sstream>

#include "base/context.h"
#include "devices/video/uvc/uvc_testing.h"
#include "support/expect.h"

namespace velmor::console {
namespace {

using testing::EndsWith;
using testing::HasSubstr;
using testing::MatchesRegex;

struct Outcome {
  int status = 0;
  std::string report;
  std::string log;
};

Outcome RunConsole(std::string_view name, std::vector<std::string> args,
                   ConsoleOptions options = {}) {
  std::ostringstream report;
  std::ostringstream log;
  Console console(report, log, std::move(options));
  const int status = console.Check(name, args);
  return {status, report.str(), log.str()};
}

// A whole Motion JPEG frame: its start, one scan and its end.
const std::string kWholeFrame("\xff\xd8\xff\xda\x00\x02\x01\x02\x03\x04\x05\x06\xff\xd9", 14);

// A camera with an MJPEG format whose first frame lists two rates, and a format that the stream
// test cannot ask for.
uvc::FakeCamera Camera() {
  uvc::FrameDesc listed = uvc::FakeFrame(1, 640, 480, 333333);
  listed.frame_interval_type = 2;
  listed.intervals = {333333, 666666};
  uvc::FormatDesc odd = uvc::FakeFormat(5, {uvc::FakeFrame(1, 1920, 1080, 666666)});
  odd.format_index = 2;
  return {.descriptor = {.vid = 0x46D, .pid = 0x825, .sn = "A1", .manu = "Maker", .pname = "Cam"},
          .formats = {uvc::FakeFormat(uvc::kSubtypeMjpeg, {listed, uvc::FakeFrame(2, 160, 120, 0)}),
                      odd},
          .picture = kWholeFrame,
          .frame_gap = 10ms};
}

TEST(ConsoleTest, ListsUsbCamerasWithTheirFormatsAndFrames) {
  const auto uvc = std::make_shared<uvc::FakeUvc>(std::vector{Camera()});
  const Outcome run = RunConsole("--check-uvc-list", {}, {.uvc = uvc->Factory()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.report,
            "=== Print UVC ===\n"
            "VID: 046D, PID: 0825, SN: A1, MAN: Maker, PRODUCT: Cam\n"
            "Format[1] MJPEG\n"
            "  Frame[ 1]: 640x480   Default:  30fps Type: 2 Intervals: [1/30, 1/15]\n"
            "  Frame[ 2]: 160x120   Default:   0fps Type: 0 Intervals: []\n"
            "Format[2] 5\n"
            "  Frame[ 1]: 1920x1080 Default:  15fps Type: 0 Intervals: []\n");
  EXPECT_EQ(run.log, "");
  EXPECT_EQ(uvc->OpenDevices(), 0);
}

TEST(ConsoleTest, TestStreamsEveryFrameSizeItCanAskFor) {
  uvc::FakeCamera silent = Camera();
  silent.frame_gap = 0s;
  silent.formats.pop_back();
  silent.formats[0].frames.pop_back();
  uvc::FakeCamera closed = Camera();
  closed.open_code = -3;
  // Frames that come empty or cut short are no picture: the first camera's whole one comes after
  // them, the last camera sends nothing else.
  uvc::FakeCamera first_broken = Camera();
  first_broken.first_frames = {"", kWholeFrame.substr(0, 10)};
  uvc::FakeCamera broken = silent;
  broken.picture = kWholeFrame.substr(0, 12);
  broken.frame_gap = 10ms;
  const auto uvc =
      std::make_shared<uvc::FakeUvc>(std::vector{first_broken, closed, silent, broken});
  // Long enough for a busy machine to deliver a frame every 10 ms; the silent camera waits it out.
  const Outcome run =
      RunConsole("--check-uvc-streams", {}, {.uvc = uvc->Factory(), .frame_timeout = 1s});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.report,
            "=== Test UVC Stream ===\n"
            "Format[1] MJPEG\n"
            "  Test Frame[ 1]: 640x480    30fps\n"
            "    GetStreamControl ... OK!\n"
            "    Streaming ...  [255 216 255 218 0 2 1 2 3 4] ... OK!\n"
            "  Test Frame[ 2]: 160x120     0fps\n"
            "    GetStreamControl ... OK!\n"
            "    Streaming ...  [255 216 255 218 0 2 1 2 3 4] ... OK!\n"
            "Format[2] 5\n"
            "  Test Frame[ 1]: 1920x1080  15fps\n"
            "  Skipped\n"
            "Format[1] MJPEG\n"
            "  Test Frame[ 1]: 640x480    30fps\n"
            "    GetStreamControl ... OK!\n"
            "    Streaming ...  Error streaming timeout\n"
            "Format[1] MJPEG\n"
            "  Test Frame[ 1]: 640x480    30fps\n"
            "    GetStreamControl ... OK!\n"
            "    Streaming ...  Error the camera gave no whole picture\n");
  EXPECT_THAT(run.log, MatchesRegex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
                                    "Error when opening UVC device: access error\n"));
  EXPECT_EQ(uvc->OpenDevices(), 0);
  EXPECT_EQ(uvc->Streams(), 0);
}

// An uncompressed frame has a size that its format and frame size give: one cut short on the way,
// here 10 bytes of the 16 of a 4 by 2 frame of 16 bits a pixel, is no picture either.
TEST(ConsoleTest, AnUncompressedFrameCutShortIsNoPicture) {
  uvc::FormatDesc format =
      uvc::FakeFormat(uvc::kSubtypeUncompressed, {uvc::FakeFrame(1, 4, 2, 333333)});
  format.bits_per_pixel = 16;
  uvc::FakeCamera camera = Camera();
  camera.formats = {format};
  camera.first_frames = {std::string(10, '\x10')};
  camera.picture = std::string(16, '\x20');
  uvc::FakeCamera cut = camera;
  cut.first_frames = {};
  cut.picture = std::string(10, '\x10');
  const auto uvc = std::make_shared<uvc::FakeUvc>(std::vector{camera, cut});

  const Outcome run =
      RunConsole("--check-uvc-streams", {}, {.uvc = uvc->Factory(), .frame_timeout = 300ms});
  EXPECT_THAT(run.report, HasSubstr("Streaming ...  [32 32 32 32 32 32 32 32 32 32] ... OK!\n"));
  EXPECT_THAT(run.report, EndsWith("Streaming ...  Error the camera gave no whole picture\n"));
}

TEST(ConsoleTest, WithoutCamerasTheListHasOnlyItsHeading) {
  const auto uvc = std::make_shared<uvc::FakeUvc>(std::vector<uvc::FakeCamera>());
  const Outcome run = RunConsole("--check-uvc-all", {}, {.uvc = uvc->Factory()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.report, "=== Print UVC ===\n=== Test UVC Stream ===\n");
}

TEST(ConsoleTest, RefusesIncompleteAndUnknownCommandsWithAFatalMessage) {
  const struct {
    std::string name;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"--check-uvc", {}, "--check-uvc not support"},
      {"", {}, " not support"},
      {"--check-onvif-device",
       {"192.0.2.7", "admin"},
       "Please supply arguments, --check-onvif-device <ip> <username> <password>"},
      {"--check-onvif-device-set",
       {"192.0.2.7", "admin", "pass"},
       "Please supply arguments, --check-onvif-device-set <ip> <username> <password> <set>"},
      {"--check-onvif-device-set",
       {"192.0.2.7", "admin", "pass", "discovery"},
       "setting discovery not support"},
      {"onvif", {}, "Please supply arguments, onvif <ls|list|device>"},
      {"onvif",
       {"device"},
       "Please supply arguments, onvif device <operation> <ip> <username> <password>"},
      {"onvif", {"device", "set"}, "please specify the configuration you want to change"},
      {"onvif", {"device", "set", "on", "192.0.2.7"}, "configuration on is not supported"},
      {"onvif",
       {"device", "set", "discovery-on", "192.0.2.7"},
       "Please supply arguments, onvif device set discovery-on <ip> <username> <password>"},
      {"onvif",
       {"device", "check", "192.0.2.7", "admin"},
       "Please supply arguments, onvif device check <ip> <username> <password>"},
  };
  for (const auto& [name, args, message] : cases) {
    const Outcome run = RunConsole(name, args);
    EXPECT_EQ(run.status, 1) << name;
    EXPECT_EQ(run.report, "") << name;
    EXPECT_EQ(run.log.substr(std::min<size_t>(20, run.log.size())), message + "\n") << name;
  }
  const Outcome other = RunConsole("onvif", {"show"});
  EXPECT_EQ(other.status, 0);
  EXPECT_EQ(other.report + other.log, "");
}

}  // namespace
}  // namespace velmor::console
