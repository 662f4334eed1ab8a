// Whatever arrives on a serial line, in whatever chunks, every receiver of the serial port manager
// takes it apart without a fault, and keeps no more of it than its bound.

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "devices/common/decoders/omron.h"
#include "devices/serial/enocean/profiles/eep.h"
#include "devices/serial/enocean/profiles/gp.h"
#include "devices/serial/enocean/protocol/chainer.h"
#include "devices/serial/enocean/protocol/packet.h"
#include "devices/serial/port/frame_buffer.h"
#include "devices/serial/sensors/protocol/line_buffer.h"
#include "devices/serial/sensors/protocol/modbus.h"
#include "devices/serial/sensors/protocol/nmea.h"
#include "devices/serial/sensors/protocol/omron.h"
#include "devices/serial/sensors/protocol/pca3xx.h"
#include "devices/serial/sensors/protocol/tr7a.h"
#include "value/json.h"
#include "value/record.h"

namespace velmor {
namespace {

// Each data message is decoded against all of these, whichever profile its sender really has, so a
// decoder also meets payloads of a length or layout meant for another.
constexpr std::string_view kEquipmentProfiles[] = {
    "A5-02-05", "A5-04-01", "A5-04-03", "A5-06-02", "A5-06-03", "A5-07-01",
    "A5-07-02", "A5-07-03", "A5-09-04", "A5-12-01", "A5-14-05", "D2-14-40",
    "D2-14-41", "D2-32-00", "D2-32-01", "D2-32-02", "D5-00-01"};

// Aborting makes a broken rule a crash that the fuzzer records, and unlike assert it stays in
// builds that define NDEBUG.
void Check(bool condition) {
  if (!condition) std::abort();
}

// The first byte chooses how the rest is cut into deliveries.
std::vector<std::string_view> Chunks(std::string_view bytes) {
  if (bytes.empty()) return {};
  // Sizes run from 1 to 64: a first byte of 65 gives 65 % 64 + 1 = 2. The cast matters where char
  // is signed: 0xFF would be -1 and give a size of 0, and the loop below would never advance.
  const size_t size = static_cast<uint8_t>(bytes.front()) % 64 + 1;
  bytes.remove_prefix(1);

  std::vector<std::string_view> chunks;
  // The last piece may be shorter, as 7 bytes in threes give 3, 3 and 1; remove_prefix must not go
  // past the end, hence the min. The pieces are views into the caller's bytes.
  for (; !bytes.empty(); bytes.remove_prefix(std::min(size, bytes.size()))) {
    chunks.push_back(bytes.substr(0, size));
  }
  return chunks;
}

// A teach-in message announces a profile instead of carrying readings, so it ends here and never
// reaches the data decoders.
void Decode(const erp::Message& message) {
  message.ToString();
  if (message.IsTeachIn()) {
    message.TeachInProfile().Ignore();
    return;
  }
  for (const std::string_view profile : kEquipmentProfiles) {
    eep::ParseEepData(profile, message.data).Ignore();
  }
  if (const Result<gp::TeachInRequest> request = gp::ParseRequest(message.data)) {
    request->profile.Values(message.data);
    // Only that the serialized profile can be read again is checked, not that it comes back equal.
    Check(static_cast<bool>(gp::Deserialize(gp::Serialize(request->profile))));
  }
}

void ReadEnOcean(std::string_view bytes) {
  // Lives across all chunks, as the parts of a chained message come in separate packets; the
  // callback below holds it by reference.
  erp::Chainer chainer(Clock::System());
  serial::FrameBuffer received(
      [&chainer](std::string_view pending, serial::FrameBuffer::Handle handle) {
        const Result<esp::Packet> packet = esp::ParsePacket(pending);
        // Bytes that may still grow into a packet are reported as partial, others as no frame.
        if (!packet) {
          return esp::MayBeginPacket(pending) ? serial::FrameCut::Partial()
                                              : serial::FrameCut::NoFrame();
        }
        Check(packet->size <= pending.size());
        // Without the handle request only the size is reported, and the contents are left
        // undecoded.
        if (handle == serial::FrameBuffer::Handle::kNo)
          return serial::FrameCut::Frame(packet->size);

        if (const auto* response = std::get_if<esp::Response>(&packet->data)) {
          response->ToString();
          if (const auto version = esp::ResponseReadVersion::Parse(response->data)) {
            version->ToString();
          }
        } else if (const auto* erp1 = std::get_if<erp::Erp1Telegram>(&packet->data)) {
          Decode(erp1->message);
        } else if (const auto* erp2 = std::get_if<erp::Erp2Telegram>(&packet->data)) {
          // A chained telegram holds just a part, so it is decoded only once the chainer returns a
          // joined message.
          if (!erp2->chaining) {
            Decode(erp2->message);
          } else if (const Result<erp::Message> joined = chainer.ParseChainedMessage(*erp2)) {
            Decode(*joined);
          }
        }
        return serial::FrameCut::Frame(packet->size);
      },
      esp::kMaxPacketSize, serial::FrameBuffer::LookPast::kAlways);
  for (const std::string_view chunk : Chunks(bytes)) {
    received.Feed(chunk);
    Check(received.Kept().size() <= esp::kMaxPacketSize);
  }

  // The telegrams also alone, past the checksums of a packet.
  if (const Result<erp::Erp1Telegram> erp1 = erp::ParseErp1(bytes)) Decode(erp1->message);
  if (const Result<erp::Erp2Telegram> erp2 = erp::ParseErp2(bytes)) Decode(erp2->message);
}

void ReadGps(std::string_view bytes) {
  sensors::LineBuffer received("\r\n");
  nmea::Tracker tracker;
  for (const std::string_view chunk : Chunks(bytes)) {
    // The tracker is fed complete lines, however the chunks cut them.
    for (const std::string& sentence : received.Feed(chunk)) tracker.Update(sentence);
  }
  // Must convert and encode even when no sentence was ever accepted.
  const Result<Value> latest = ToValue(tracker.Latest());
  Check(latest && json::Encode(*latest));
}

void ReadModbus(std::string_view bytes) {
  // The address and function code come from the first two bytes, or zero when missing, while the
  // data is the whole input, those two included.
  const modbus::RtuFrame request{
      .slave_address = bytes.empty() ? uint8_t{0} : ByteAt(bytes, 0),
      .function_code = modbus::FunctionCode{bytes.size() < 2 ? uint8_t{0} : ByteAt(bytes, 1)},
      .data = std::string(bytes)};
  const Result<std::string> frame = modbus::GenerateRtuFrame(request);
  // Framing may fail only above 255 bytes: an input of 255 must succeed, one of 256 may be
  // refused.
  Check(frame || bytes.size() > UINT8_MAX);

  // The same bytes now serve as the reply, so its leading address and function code match the
  // request's.
  if (const Result<modbus::Response> response = modbus::ParseResponse(bytes, request)) {
    Check(response->raw.size() == bytes.size());
  }
}

void ReadOmron(std::string_view bytes) {
  serial::FrameBuffer received(
      [](std::string_view pending, serial::FrameBuffer::Handle handle) {
        const Result<omron::Frame> frame = omron::ParseFrame(pending);
        if (!frame) {
          return omron::MayBeginFrame(pending) ? serial::FrameCut::Partial()
                                               : serial::FrameCut::NoFrame();
        }
        Check(frame->size <= pending.size());
        // Both decoders try the same payload, whichever kind of reply it is.
        if (handle == serial::FrameBuffer::Handle::kYes && frame->payload) {
          devices::ParseOmronLatestDataLong(frame->payload->data).Ignore();
          devices::ParseOmronCalculationData(frame->payload->data).Ignore();
        }
        return serial::FrameCut::Frame(frame->size);
      },
      omron::kMaxFrameSize, serial::FrameBuffer::LookPast::kAlways);
  for (const std::string_view chunk : Chunks(bytes)) {
    received.Feed(chunk);
    Check(received.Kept().size() <= omron::kMaxFrameSize);
  }
}

void ReadWaterControllers(std::string_view bytes) {
  pca3xx::MessageParser parser;
  // One parser takes every chunk, so a message may span several.
  for (const std::string_view chunk : Chunks(bytes)) parser.Parse(chunk);
}

void ReadLogger(std::string_view bytes) {
  tr7a::Record record;
  std::string received;
  for (const std::string_view chunk : Chunks(bytes)) {
    serial::AppendBounded(received, chunk, tr7a::kLongestReply);
    if (const std::optional<std::string_view> reply = tr7a::FindReply(received)) {
      // The reply is a view, so it is used before the buffer is cleared; clearing also drops
      // whatever followed the reply.
      record.Update(*reply);
      received.clear();
    }
  }
}

}  // namespace
}  // namespace velmor

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Every receiver gets the full input and keeps its buffers and parsers local, so one run leaves
  // nothing in them for the next.
  velmor::ReadEnOcean(bytes);
  velmor::ReadGps(bytes);
  velmor::ReadModbus(bytes);
  velmor::ReadOmron(bytes);
  velmor::ReadWaterControllers(bytes);
  velmor::ReadLogger(bytes);
  return 0;
}
