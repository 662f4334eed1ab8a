/*
 * Plays RTSP cameras with scripted servers and checks what snapshots and recordings make of them,
 * decoding the pictures and examining the files with ffprobe and ffmpeg, which must be installed.
 * The two camera helpers send at a steady pace, and the times that the tests expect follow from
 * it. A recording that fails before it has a picture must leave the temporary folder empty, while
 * one cut short must leave a playable file. Where exact packet counts matter, a PacketQueue is
 * filled by hand, without a server.
 */
#include "devices/video/recording/rtsp_stream.h"

#include <fcntl.h>
#include <gmock/gmock.h>

#include "base/bytes.h"
#include "base/file.h"
#include "base/image/decode.h"
#include "base/process.h"
#include "base/text.h"
#include "base/video/mp4_writer.h"
#include "base/video/video_testing.h"
#include "devices/video/recording/frame_rate.h"
#include "net/rtsp/server_testing.h"
#include "platform/log/log.h"
#include "support/expect.h"

namespace velmor::video {
namespace {

using rtsp::ScriptedServer;
using rtsp::TestReply;
using rtsp::TestRequest;
using testing::HasSubstr;

class RtspStreamTest : public testing::Test {
 protected:
  // Each packet is logged at trace level, which a logger that nobody set would print.
  void SetUp() override { log::SetProcessLogger(log::Logger()); }
};

// Sends the same picture every 100 ms, which makes the 10 a second that the recording test expects
// as the frame rate of its file.
ScriptedServer::Answer JpegCamera(Duration lasting = 1h) {
  static const std::string kPicture = rtsp::TestJpeg(320, 240);
  return rtsp::JpegCamera(kPicture, 100ms, lasting);
}

std::string Probe(const std::string& path) {
  // The compact form gives one line per stream, so a test can compare the whole text, its final
  // newline included.
  return MUST(
      CommandOutput({}, {{"ffprobe", "-v", "error", "-show_entries",
                          "stream=codec_name,width,height,r_frame_rate", "-of", "compact", path}}));
}

TEST_F(RtspStreamTest, SnapshotsAreWholePictures) {
  const ScriptedServer camera(JpegCamera());
  const Snapshot snapshot = MUST(MjpegStream(camera.Url()).TakeSnapshot({}));
  const image::Image picture = MUST(image::Decode(snapshot.bytes));
  EXPECT_EQ(picture.GetSize().width, 320);
  EXPECT_EQ(picture.GetSize().height, 240);
}

TEST_F(RtspStreamTest, RecordsMotionJpegForItsDuration) {
  const ScriptedServer camera(JpegCamera());
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  // The folder "day" does not exist yet and the name ends in .mp4: the recording has to create the
  // folder and to put .avi in place of the extension.
  FileBuilder file = FileBuilder::FileAt(folder.Path() + "/day/clip.mp4");
  const auto start = std::chrono::steady_clock::now();
  const Video video = MUST(MjpegStream(camera.Url()).RecordVideo({}, 2s, file));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(video.filename, folder.Path() + "/day/clip.avi");
  EXPECT_EQ(Probe(video.filename),
            "stream|codec_name=mjpeg|width=320|height=240|r_frame_rate=10/1\n");
  EXPECT_FALSE(Stat(video.filename + ".idx_"));
}

TEST_F(RtspStreamTest, AStreamThatEndsEarlyCutsTheRecordingShortAndACancelEndsItAtOnce) {
  // In 1 s the camera sends about 10 pictures, fewer than the 20 packets that the inspection
  // wants. The inspection therefore ends with the closing queue, and the file is made of the
  // packets that it held.
  const ScriptedServer camera(JpegCamera(1s));
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  FileBuilder file = FileBuilder::FileAt(folder.Path() + "/short");
  auto start = std::chrono::steady_clock::now();
  const Result<Video> short_video = MjpegStream(camera.Url()).RecordVideo({}, 5s, file);
  // Lies between the camera's 1 s and the 5 s asked for, so a recording that sat out its whole
  // duration would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  EXPECT_TRUE(short_video.Is(kErrRecordingCut)) << ErrorText(short_video);
  EXPECT_THAT(ErrorText(short_video),
              HasSubstr("recording cut short: the camera stopped sending after "));
  EXPECT_THAT(Probe(folder.Path() + "/short.avi"), HasSubstr("mjpeg"));

  const ScriptedServer endless(JpegCamera());
  const CancelableContext caller = Context().WithCancel();
  // Declared after `caller`, and so destroyed before it: the task holds a reference to `caller`.
  TaskGroup canceller;
  MUST(canceller.Spawn([&caller](const Context& context) {
    // At 100 ms a picture, the 20 packets of the inspection take about 1.9 s, so this cancel falls
    // within it, and a file must come out all the same.
    if (context.Sleep(1500ms)) caller.Cancel();
  }));
  FileBuilder long_file = FileBuilder::FileAt(folder.Path() + "/long");
  start = std::chrono::steady_clock::now();
  // A cancel by the caller is a normal end, with a Video as its result, whereas the camera's own
  // early end above is an error.
  const Video cut = MUST(MjpegStream(endless.Url()).RecordVideo(caller, 1h, long_file));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_THAT(Probe(cut.filename), HasSubstr("mjpeg"));
}

// H.264 units of a real encoder, sent without parameter sets in the description: `rounds` times the
// same 30 pictures, 20 ms apart.
ScriptedServer::Answer H264Camera(int rounds = 100) {
  return [rounds](const TestRequest& request, net::Stream& stream) -> std::string {
    if (request.method == "DESCRIBE") {
      return TestReply(request, "200 OK", "",
                       "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                       "a=control:track1\r\n");
    }
    if (request.method != "PLAY") return TestReply(request);
    static const std::vector<std::string> kUnits = TestH264Units(30, 320, 240);
    // The reply has to reach the client before the first frame, so it is written here and the
    // returned text stays empty.
    if (!stream.Write(TestReply(request))) return {};
    uint16_t sequence = 0;
    uint32_t stamp = 0;
    for (int round = 0; round < rounds; ++round) {
      for (const std::string& unit : kUnits) {
        // Each unit goes out in a single frame, so very large ones are left out; a skipped unit
        // uses up neither a sequence number nor time.
        if (unit.size() > 60000) continue;
        const int type = unit[0] & 0x1F;
        if (!stream.Write(rtsp::TestRtpFrame(0, sequence++, stamp, unit))) return {};
        // Types 1 and 5 are the slices of pictures; the parameter sets before them take the stamp
        // of the picture that follows. 9000 ticks of the 90000 Hz clock are 100 ms of stream time
        // for 20 ms of waiting, so the stream's clock runs about five times as fast as the real
        // one.
        if (type == 1 || type == 5) {
          stamp += 9000;
          if (!Context().Sleep(20ms)) return {};
        }
      }
    }
    // Ends the stream from the camera's side, which a recording with time left must report as a
    // cut.
    stream.Close();
    return {};
  };
}

TEST_F(RtspStreamTest, RecordsH264IntoMp4FromInBandParameterSets) {
  const ScriptedServer camera(H264Camera());
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  FileBuilder file = FileBuilder::FileAt(folder.Path() + "/clip");
  // 100 rounds of 30 pictures, 20 ms apart, last about 60 s, so it is the 2 s that end this
  // recording and not the camera.
  const Video video = MUST(Mpeg4Stream(camera.Url()).RecordVideo({}, 2s, file));
  EXPECT_EQ(video.filename, folder.Path() + "/clip.mp4");
  EXPECT_THAT(Probe(video.filename), HasSubstr("codec_name=h264|width=320|height=240"));
  // Decodes the whole file into nothing; at this log level ffmpeg writes errors alone, so empty
  // text means that every picture could be decoded.
  const ProcessOutput decoded = MUST(
      CaptureProcess({}, {{"ffmpeg", "-v", "error", "-i", video.filename, "-f", "null", "-"}}));
  EXPECT_EQ(decoded.errors, "");

  // A camera that ends its stream before the time: the file of what came stays, whole.
  const ScriptedServer short_camera(H264Camera(1));
  FileBuilder short_file = FileBuilder::FileAt(folder.Path() + "/short");
  // The single round is over after about 0.6 s, far from the hour asked for.
  const Result<Video> cut = Mpeg4Stream(short_camera.Url()).RecordVideo({}, 1h, short_file);
  EXPECT_TRUE(cut.Is(kErrRecordingCut)) << ErrorText(cut);
  EXPECT_THAT(Probe(folder.Path() + "/short.mp4"), HasSubstr("codec_name=h264"));
}

// Cameras that lie: the recording ends before its time with a whole file of what came, and says
// that it was cut, whatever comes after.
TEST_F(RtspStreamTest, ARecordingThatCannotGoOnEndsWithAWholeFile) {
  std::string sps;
  std::string pps;
  std::string key_frame;
  for (const std::string& unit : TestH264Units(1, 64, 64)) {
    const int type = unit[0] & 0x1F;
    if (type == 7) sps = unit;
    if (type == 8) pps = unit;
    // The queue's packets carry each unit behind its size, four bytes with the highest first, and
    // not behind a start code.
    if (type == 5) key_frame = ByteWriter(ByteOrder::kBig).Uint32(unit.size()).Bytes(unit).Take();
  }
  const rtsp::CodecData codec = MUST(rtsp::H264Codec(sps, pps));
  // The length 6 is spelled out because the text begins with zero bytes, at which a C string would
  // end. Its first four bytes give the size 2 of the unit that follows.
  const std::string tiny("\0\0\0\2\x41\x9a", 6);
  struct Case {
    std::string name;
    size_t packets;
    // The time of the picture after the key frame at 0.
    std::function<Duration(size_t)> time;
    size_t kept;
  };
  // In "leap" the 51 kept are the key frame and pictures 1 to 50, the last of them at 24 h.
  // Picture 51, at 2040 ms, is refused, and so are those after it; the 250th refusal in a row,
  // picture 300, ends the file long before the 1000 are sent.
  const std::vector<Case> cases = {
      // Tiny pictures a millisecond apart, faster than any camera films, fill the file.
      {"full", kMaxMp4Samples + 1000, [](size_t n) { return std::chrono::milliseconds(n); },
       kMaxMp4Samples},
      // One picture's clock leaps ahead: every later one comes "before" it.
      {"leap", 1000, [](size_t n) { return n == 50 ? 24h : std::chrono::milliseconds(40 * n); },
       51},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Holds far fewer packets than either case sends, so the sender has to run beside SaveAsMp4()
    // and waits whenever the queue is full.
    PacketQueue packets(100);
    TaskGroup camera;
    MUST(camera.Spawn([&](const Context& context) {
      (void)packets.Send(context, {.is_key_frame = true, .data = key_frame});
      for (size_t n = 1; n < test.packets; ++n) {
        if (!packets.Send(context, {.time = test.time(n), .data = tiny})) return;
      }
      packets.Close();
    }));
    const TemporaryFolder folder = MUST(TemporaryFolder::Create());
    const std::string path = folder.Path() + "/cut.mp4";
    const Status saved = Mpeg4Stream::SaveAsMp4(
        packets, [&codec] { return std::vector{codec}; },
        MUST(File::OpenWith(path, O_RDWR | O_CREAT | O_TRUNC)));
    // SaveAsMp4() gave up with packets still to come, so the sender may be waiting at a full queue
    // that nobody reads. Ending its context makes Send() fail and the task return.
    camera.Stop();
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().Is(kErrRecordingCut)) << saved.error().Text();
    const std::string count =
        MUST(CommandOutput({}, {{"ffprobe", "-v", "error", "-count_packets", "-show_entries",
                                 "stream=nb_read_packets", "-of", "csv=p=0", path}}));
    EXPECT_EQ(TrimSpace(count), std::to_string(test.kept));
  }
}

TEST_F(RtspStreamTest, AStreamThatIsNotJpegMakesNoPictureAndNoFile) {
  const ScriptedServer camera(H264Camera());
  EXPECT_THAT(ErrorText(MjpegStream(camera.Url()).TakeSnapshot({})), HasSubstr("not JPEG"));
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  FileBuilder file = FileBuilder::FileAt(folder.Path() + "/clip");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THAT(ErrorText(MjpegStream(camera.Url()).RecordVideo({}, 1h, file)),
              HasSubstr("extract video parameters: extract frame dimensions: decode JPEG config"));
  // The camera goes on for about 60 s, so this bound shows that the failure waits neither for its
  // end nor for the hour asked for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_EQ(MUST(ListFolder(folder.Path())).size(), 0u);
}

TEST_F(RtspStreamTest, AnUnreachableCameraFailsEveryCall) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  FileBuilder file = FileBuilder::FileAt(folder.Path() + "/clip");
  // Nothing is expected to listen on this port, so the call fails while dialling.
  EXPECT_THAT(ErrorText(MjpegStream("rtsp://127.0.0.1:1/x").TakeSnapshot({})),
              HasSubstr("create JPEG stream: "));
  EXPECT_FALSE(Mpeg4Stream("rtsp://127.0.0.1:1/x").RecordVideo({}, 1s, file));
  EXPECT_EQ(MUST(ListFolder(folder.Path())).size(), 0u);
}

// The packets taken while looking for the video's first ones are held, in order, for the recording.
TEST_F(RtspStreamTest, TheInspectionHoldsTwiceTheCollectedPacketsAtMostAndLosesNone) {
  // Has room for all 100 packets, as they are sent before anybody reads.
  const auto queue = std::make_shared<PacketQueue>(100);
  for (int i = 0; i < 100; ++i) {
    const auto track = static_cast<int8_t>(i == 50 ? 0 : 1);
    ASSERT_OK(queue->Send({}, {.idx = track, .time = i * 40ms, .data = std::to_string(i)}));
  }
  queue->Close();

  // The one packet that passes is number 50, beyond the bound of 2 * 20 = 40, so the collection
  // stops with packets 0 to 39 and has found none.
  auto [packets, reached] =
      TeeCollect(queue, 20, 5s, [](const rtsp::Packet& packet) { return packet.idx == 0; });
  EXPECT_FALSE(reached);
  EXPECT_EQ(packets.Taken().size(), 40U);
  // The first 40 come from the held packets and the other 60 from the queue, which still gives out
  // its content after Close().
  for (int i = 0; i < 100; ++i) {
    const std::optional<rtsp::Packet> packet = packets.Next({});
    ASSERT_TRUE(packet) << i;
    EXPECT_EQ(packet->data, std::to_string(i));
  }
  EXPECT_FALSE(packets.Next({}));

  // Within the bound the inspection ends as soon as it has collected enough.
  const auto video = std::make_shared<PacketQueue>(30);
  for (int i = 0; i < 30; ++i)
    ASSERT_OK(video->Send({}, {.idx = static_cast<int8_t>(i % 2), .data = "x"}));
  // Every second packet passes, so the tenth that does is number 18, the nineteenth taken, one
  // short of the bound of 20. The queue stays open, so it is the count that ends the collection.
  auto [collected, enough] =
      TeeCollect(video, 10, 5s, [](const rtsp::Packet& packet) { return packet.idx == 0; });
  EXPECT_TRUE(enough);
  EXPECT_EQ(collected.Taken().size(), 19U);
}

// A camera that lists two JPEG videos and sends only the second, flat out: the recording finds no
// picture of its own video within its inspection, holding no more than that allows meanwhile.
TEST_F(RtspStreamTest, ARecordingOfACameraThatSendsOnlyItsSecondVideoFindsNoFrame) {
  // Static, so that the camera's lambda can use it without a capture.
  static const std::string kPicture = rtsp::TestJpeg(320, 240);
  const ScriptedServer camera([](const TestRequest& request, net::Stream& stream) -> std::string {
    if (request.method == "DESCRIBE") {
      return TestReply(
          request, "200 OK", "",
          std::string(rtsp::kJpegDescription) +
              "m=video 0 RTP/AVP 26\r\na=rtpmap:26 JPEG/90000\r\na=control:track2\r\n");
    }
    if (request.method != "PLAY") return TestReply(request);
    if (!stream.Write(TestReply(request))) return {};
    uint16_t sequence = 0;
    // Has no pause and no end of its own: the loop runs until a write fails, once the client has
    // gone.
    for (uint32_t stamp = 0;; stamp += 9000) {
      for (const std::string& frame : rtsp::JpegRtpFrames(kPicture, 2, sequence, stamp)) {
        if (!stream.Write(frame)) return {};
      }
    }
  });
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  FileBuilder file = FileBuilder::FileAt(folder.Path() + "/clip");
  EXPECT_THAT(ErrorText(MjpegStream(camera.Url()).RecordVideo({}, 2s, file)),
              HasSubstr("extract frame dimensions: no frames available"));
  EXPECT_EQ(MUST(ListFolder(folder.Path())).size(), 0u);
}

TEST_F(RtspStreamTest, FrameRates) {
  // 29.3 and 26.9 go to 30 and 25 rather than to the nearest whole numbers, 44.6 goes to its
  // nearest, and 0.2 and 500 are held to 1 and 120.
  const struct {
    double measured;
    int rate;
  } cases[] = {{29.3, 30}, {26.9, 25}, {12.5, 10}, {40, 40}, {0.2, 1}, {500, 120}, {44.6, 45}};
  for (const auto& [measured, rate] : cases) {
    EXPECT_EQ(NormalizeFrameRateToInt(measured), rate) << measured;
  }
  const std::vector<Duration> steady = {0ms, 40ms, 80ms, 120ms};
  EXPECT_EQ(CalculateFpsFromPacketTimestamps(steady), 25);
  // Equal times span nothing that a rate could be divided by, so the result is the default of 30,
  // as it is without any times.
  const std::vector<Duration> still = {5ms, 5ms, 5ms};
  EXPECT_EQ(CalculateFpsFromPacketTimestamps(still), 30);
  EXPECT_EQ(CalculateFpsFromPacketTimestamps({}), 30);
}

}  // namespace
}  // namespace velmor::video
