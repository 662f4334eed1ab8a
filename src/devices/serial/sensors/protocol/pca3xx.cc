/*
 * Speaks a form of Modbus in which bytes travel as pairs of hex digits between a colon and a line
 * end. ReadRequest() builds a request for a block of registers. MessageParser::Parse() joins what
 * arrives to the unfinished text in `buffer_`, cuts it into lines, and turns those it recognises
 * into a status, a reading or a refusal. The kind of a reply is told by the digits behind its
 * address, not by the request that was sent.
 */
#include "devices/serial/sensors/protocol/pca3xx.h"

#include <optional>
#include <span>
#include <utility>

#include "base/bytes.h"
#include "base/encoding.h"
#include "base/text.h"
#include "devices/serial/port/frame_buffer.h"
#include "devices/serial/sensors/protocol/modbus.h"

namespace velmor::pca3xx {
namespace {

constexpr std::string_view kStart = ":";
constexpr std::string_view kEnd = "\r\n";

// Twice the longest frame of Modbus ASCII.
constexpr size_t kMaxBufferedBytes = 1026;

// What follows the address in a reply.
constexpr std::string_view kStatusReply = "0306";
// Function 3 and a byte count: 8 bytes are four measurements, and the 6 of a status are three
// words.
constexpr std::string_view kParametersReply = "0308";
constexpr std::string_view kParametersException = "83160B";

// From the lowest bit up.
constexpr const char* kErrorFlags[] = {"DetectorError", "NoReagent",     "HardwareError",
                                       "PHOutOfRange",  "ORPOutOfRange", "TempOutOfRange",
                                       "ConcOutOfRange"};
constexpr const char* kAlarmFlags[] = {"HighChlorine", "LowChlorine", "HighPH",   "LowPH",
                                       "HighORP",      "LowORP",      "HighTemp", "LowTemp"};
constexpr const char* kWarningFlags[] = {
    "ReagentLow",      "NoClCalibration", "ReagentExpired",   "GSMPINError",
    "GSMInitFailed",   "GSMCardExpired",  "GSMNoCredit",      "GSMNotResponding",
    "KeyboardLocked",  "GSMNetworkError", "ControllerReset",  "PHCalibrationOld",
    "NoPHCalibration", "DirtyCell",       "NoORPCalibration", "NoTempCalibration"};

StatusWord ReadStatusWord(ByteReader& reader, std::span<const char* const> flag_names) {
  StatusWord word;
  word.status = reader.Uint16();
  for (size_t bit = 0; bit < flag_names.size(); ++bit) {
    // Each name gets an entry, set or not. An error word of 5 has bits 0 and 2, so DetectorError
    // and HardwareError are true. Bits beyond the names remain visible in `status` alone.
    word.flags[flag_names[bit]] = (word.status >> bit & 1) != 0;
  }
  return word;
}

// `reader` is behind the address; `kind` is the same place in the text.
std::optional<Message> ReadMessage(int address, std::string_view kind, ByteReader& reader) {
  const auto take = [&](std::string_view prefix) {
    const bool matches = StartsWithIgnoreCase(kind, prefix);
    // The match is made on digits but the reader counts bytes, two digits to each. Without a match
    // it does not move, so the next prefix can be tried from the same place.
    if (matches) reader.Skip(prefix.size() / 2);
    return matches;
  };

  if (take(kStatusReply)) {
    return RegisterStatus{.address = address,
                          .error = ReadStatusWord(reader, kErrorFlags),
                          .alarm = ReadStatusWord(reader, kAlarmFlags),
                          .warning = ReadStatusWord(reader, kWarningFlags)};
  }
  if (take(kParametersReply)) {
    // The order of the fields is the order of the registers, as braces evaluate from left to
    // right. A raw 725 becomes 7.25.
    return Reading{.address = address,
                   .chlorine = reader.Uint16() / 100.0,
                   .ph = reader.Uint16() / 100.0,
                   .orp = reader.Uint16() / 100.0,
                   .temperature = reader.Uint16() / 100.0};
  }
  if (take(kParametersException)) return Refusal{address, EncodeHexUpper(reader.Bytes(1))};
  return std::nullopt;
}

// `digits` are what stands between the start and the end of a frame.
std::optional<Message> ParseMessage(std::string_view digits) {
  const std::string bytes = BytesFromDump(digits);
  // Also keeps the substr(2) below within the text, as one byte takes two digits.
  if (bytes.empty()) return std::nullopt;

  ByteReader reader(bytes, ByteOrder::kBig);
  const int address = reader.Uint8();
  std::optional<Message> message = ReadMessage(address, digits.substr(2), reader);
  // One check after all the reads is enough: a reply that ended too early is dropped whole, not
  // passed on with made-up values.
  if (!reader.Check()) return std::nullopt;
  return message;
}

}  // namespace

Result<std::string> ReadRequest(int address, Block block) {
  if (address < 0 || address > kMaxAddress) {
    return Errorf("address must be between 0 and {}", kMaxAddress);
  }

  ByteWriter writer(ByteOrder::kBig);
  writer.Uint8(static_cast<uint8_t>(address))
      .Uint8(static_cast<uint8_t>(modbus::FunctionCode::kReadHoldingRegisters))
      .Uint16(block.first_register)
      .Uint16(block.count);

  uint8_t lrc = 0;
  // The sum wraps at 256, so that all bytes and the LRC together give 0. Address 1, first register
  // 0 and count 4 add up to 8, which makes F8 and the frame ":010300000004F8".
  for (const char byte : writer.Data()) lrc -= static_cast<uint8_t>(byte);
  return Join({kStart, EncodeHexUpper(writer.Uint8(lrc).Data()), kEnd}, "");
}

std::vector<Message> MessageParser::Parse(std::string_view chunk) {
  // The old rest goes in front of the chunk, so a line end whose two characters arrive separately
  // is still found.
  std::vector<std::string> lines = Split(std::exchange(buffer_, {}).append(chunk), kEnd);
  // The last piece has no line end yet and waits for the next call; it is empty when the chunk
  // ended with one.
  serial::AppendBounded(buffer_, lines.back(), kMaxBufferedBytes);
  lines.pop_back();

  // Every start character begins the frame anew, so only the last of a line counts.
  std::vector<Message> messages;
  for (const std::string& line : lines) {
    const Halves frame = CutLast(line, kStart);
    // A line without a start character is noise or the tail of a frame whose beginning was missed.
    if (!frame.found) continue;
    if (std::optional<Message> message = ParseMessage(frame.after)) {
      messages.push_back(std::move(*message));
    }
  }
  return messages;
}

}  // namespace velmor::pca3xx
