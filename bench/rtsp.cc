// An RTSP source that sends 1080p JPEG pictures flat out, read three ways: the bytes alone, read
// and dropped (the floor); depacketised into pictures; and depacketised and written to AVI files.
// Prints pictures and megabytes a second beside the floor, and the resident memory of the writing
// run after 5 and after 60 seconds.

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>

#include "base/file.h"
#include "base/path.h"
#include "base/resident_memory.h"
#include "base/task.h"
#include "base/text.h"
#include "base/video/avi_writer.h"
#include "net/rtsp/client.h"
#include "net/rtsp/server_testing.h"
#include "net/url.h"

namespace velmor {
namespace {

constexpr Duration kFloorRun = 10s;
constexpr Duration kDepacketiseRun = 10s;
constexpr Duration kWriteRun = 60s;
constexpr Duration kEarlyMemory = 5s;
// Files are started afresh at this size, and the old one removed, to spare the disk.
constexpr uint64_t kFileSize = 512 << 20;

// Both figures are per second, and a megabyte here is 1,048,576 bytes.
struct Rate {
  double pictures = 0;
  double megabytes = 0;
};

double Seconds(Duration duration) { return std::chrono::duration<double>(duration).count(); }

double ResidentMegabytes() { return static_cast<double>(ResidentBytes()) / (1 << 20); }

// Reads what the server sends after PLAY and drops it.
Result<Rate> Floor(const rtsp::ScriptedServer& server, size_t picture_bytes) {
  const net::Url url = TRY(net::Url::Parse(server.Url()));
  const auto stream = TRY(net::Dial({}, url.host));
  // Goes straight to PLAY without the usual requests before it, and the answer is never parsed:
  // whatever arrives is only counted.
  TRY(stream->Write(fmt::format("PLAY {} RTSP/1.0\r\nCSeq: 1\r\n\r\n", server.Url())));
  std::string buffer(1 << 16, '\0');
  uint64_t bytes = 0;
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < kFloorRun) {
    // The clock is looked at between reads, so a run may last a little over its length. The rates
    // therefore divide by the measured seconds.
    bytes += TRY(stream->Read(buffer));
  }
  const double seconds = Seconds(std::chrono::steady_clock::now() - start);
  // Pictures are worked out from the bytes. With 500,000 bytes a picture, 1,000,000,000 bytes in
  // 10 seconds are 200 pictures and 95.4 MB a second.
  return Rate{static_cast<double>(bytes) / static_cast<double>(picture_bytes) / seconds,
              static_cast<double>(bytes) / (1 << 20) / seconds};
}

// Takes the session's pictures for `length`, writing them into AVI files when `folder` is given.
Result<Rate> Consume(const rtsp::ScriptedServer& server, Duration length, const std::string& folder,
                     double* early_memory, double* late_memory) {
  auto client = TRY(rtsp::RtspClient::Dial({}, {.url = server.Url(), .disable_audio = true}));
  std::optional<video::AviWriter> writer;
  int files = 0;
  uint64_t pictures = 0;
  uint64_t bytes = 0;
  bool early_taken = false;
  const auto start = std::chrono::steady_clock::now();
  const Context limit = Context().WithTimeout(length);
  while (true) {
    // The deadline makes Receive fail, which is the normal end of the loop. Any other failure ends
    // it as well, and the rates then cover the shorter time.
    Result<rtsp::Packet> packet = client->Packets().Receive(limit);
    if (!packet) break;
    ++pictures;
    bytes += packet->data.size();
    if (!folder.empty()) {
      // A false AddFrame is taken to mean that the file is full. The old file is then closed and
      // removed, and the same picture goes into the next file, so none is lost. At 512,000 bytes a
      // picture, a file holds somewhat over 1,000.
      if (!writer || !writer->AddFrame(packet->data)) {
        if (writer) {
          TRY(writer->Close());
          TRY(Remove(writer->Path()));
        }
        writer = TRY(video::AviWriter::Create(
            JoinPath(folder, fmt::format("{}.avi", files++)),
            {.width = 1920, .height = 1080, .frame_rate = 30, .size_limit = kFileSize}));
        // A picture that even a new file refuses is a real error and ends the run.
        TRY(writer->AddFrame(packet->data));
      }
    }
    // Taken once, at the first picture after 5 seconds. A run that ends sooner leaves the caller's
    // value as it was.
    if (early_memory && !early_taken && std::chrono::steady_clock::now() - start >= kEarlyMemory) {
      *early_memory = ResidentMegabytes();
      early_taken = true;
    }
  }
  // Read before the client and the writer close, so it shows the memory of the running state, like
  // the early figure.
  if (late_memory) *late_memory = ResidentMegabytes();
  const double seconds = Seconds(std::chrono::steady_clock::now() - start);
  client->Close();
  if (writer) TRY(writer->Close());
  // Counts the pictures' data alone, whereas Floor counts everything off the wire, packet headers
  // included, so the two differ slightly even at equal speed.
  return Rate{static_cast<double>(pictures) / seconds,
              static_cast<double>(bytes) / (1 << 20) / seconds};
}

Status Run() {
  const std::string picture = rtsp::TestJpeg(1920, 1080);
  if (picture.empty()) return Error("no test picture: is ffmpeg installed?");
  uint16_t sequence = 0;
  size_t picture_bytes = 0;
  for (const std::string& frame : rtsp::JpegRtpFrames(picture, 0, sequence, 0)) {
    // The size of one picture as sent, with the headers of its packets, by which Floor turns bytes
    // into pictures.
    picture_bytes += frame.size();
  }
  const rtsp::ScriptedServer server(rtsp::JpegCamera(picture, 0s));
  const TemporaryFolder folder = TRY(TemporaryFolder::Create());

  const Rate floor = TRY(Floor(server, picture_bytes));
  // The empty folder name turns writing off, and the null pointers skip the memory figures.
  const Rate depacketised = TRY(Consume(server, kDepacketiseRun, "", nullptr, nullptr));
  double early = 0;
  double late = 0;
  const Rate written = TRY(Consume(server, kWriteRun, folder.Path(), &early, &late));

  fmt::print("1080p JPEG pictures of {} KiB over interleaved RTP\n", picture.size() / 1024);
  const auto row = [&floor](std::string_view name, const Rate& rate) {
    fmt::print("{:<26} {:8.1f} pictures/s {:8.1f} MB/s  {:5.2f} of the floor\n", name,
               rate.pictures, rate.megabytes, rate.megabytes / floor.megabytes);
  };
  row("read and dropped (floor)", floor);
  row("depacketised", depacketised);
  row("depacketised, AVI written", written);
  fmt::print("resident memory of the writing run: {:.1f} MB at 5 s, {:.1f} MB at 60 s\n", early,
             late);
  // Multiplied rather than divided: against a floor of 900 MB/s, 300 reaches the aim and 299,
  // giving 897, falls short.
  const bool fast = written.megabytes * 3 >= floor.megabytes;
  // Only growth counts, so memory that shrinks also passes.
  const bool flat = late - early <= 5;
  fmt::print("{} a third of the floor; {} within 5 MB\n", fast ? "reaches" : "FALLS SHORT OF",
             flat ? "memory stays" : "memory DOES NOT stay");
  // A missed aim shows in the printed text alone. The exit code is 1 only when a step failed.
  return {};
}

}  // namespace
}  // namespace velmor

int main() {
  if (const velmor::Status status = velmor::Run(); !status) {
    std::fprintf(stderr, "%s\n", status.error().Text().c_str());
    return 1;
  }
  return 0;
}
