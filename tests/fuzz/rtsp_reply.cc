// What the RTSP client makes of any camera on the loopback: the input, cut at each byte 0x01,
// gives the replies to the client's requests in turn (the last may carry interleaved frames after
// its reply), and the camera hangs up after the last. The client connects or fails, and its
// packets stay within their frames.

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "base/text.h"
#include "net/rtsp/client.h"
#include "net/rtsp/server_testing.h"

namespace velmor::rtsp {
namespace {

// The replies that the camera has still to give; one client at a time asks for them.
class Script {
 public:
  void Load(std::string_view input) {
    const std::lock_guard lock(mutex_);
    replies_ = Split(input, "\x01");
    next_ = 0;
  }

  std::string Answer(const TestRequest& request, net::Stream& stream) {
    const std::lock_guard lock(mutex_);
    if (request.method == "TEARDOWN" || next_ == replies_.size()) {
      stream.Close();
      return {};
    }
    const std::string& reply = replies_[next_++];
    if (next_ < replies_.size()) return reply;
    // The last: the camera hangs up after it, rather than wait for a request that never comes.
    if (stream.Write(reply)) stream.Close();
    return {};
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> replies_;
  size_t next_ = 0;
};

void ConnectsOrFails(std::string_view input) {
  static Script script;
  static const ScriptedServer kCamera([](const TestRequest& request, net::Stream& stream) {
    return script.Answer(request, stream);
  });
  script.Load(input);

  // A session on the loopback is set up in milliseconds; the deadline cuts short the pause that
  // follows a refusing status, which would otherwise take most of the fuzzer's time.
  Result<std::unique_ptr<RtspClient>> client =
      RtspClient::Dial(Context().WithTimeout(100ms), {.diagnostic = [](std::string_view) {},
                                                      .url = kCamera.Url("admin:secret@"),
                                                      .dial_timeout = 1s,
                                                      .read_write_timeout = 20ms});
  if (!client) return;
  // The camera hangs up once its replies run out, which stops the stream.
  (*client)->Signals().Receive(Context().WithTimeout(5s)).Ignore();
  while (const std::optional<Packet> packet = (*client)->Packets().TryReceive()) {
    if (packet->data.size() > JpegDepacketizer::kMaxPicture + 4096) std::abort();
  }
  (*client)->Close();
}

}  // namespace
}  // namespace velmor::rtsp

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmor::rtsp::ConnectsOrFails(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
