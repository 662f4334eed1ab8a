/*
 * Builds the request frames of an RTU master, and checks and decodes the replies. ParseResponse()
 * needs the request as well, because it holds the reply against the address and function code that
 * were asked for, and that function code then decides how ExtractData() reads the payload.
 * Failures found here and exceptions sent by the slave both get their text from one table.
 */
#include "devices/serial/sensors/protocol/modbus.h"

#include "base/bytes.h"
#include "base/name_table.h"
#include "devices/serial/sensors/protocol/checksum.h"

namespace velmor::modbus {
namespace {

using enum FunctionCode;
using sensors::kModbusChecksum;

// A refusing slave answers with the requested function code plus this bit: 0x83 refuses function
// 3.
constexpr uint8_t kExceptionFlag = 0x80;

// The master's own failures share the table of the slave's exception codes.
constexpr uint8_t kInvalidResponse = 253;
constexpr uint8_t kInvalidLength = 254;
constexpr uint8_t kInvalidCrc = 255;

constexpr Named<uint8_t> kErrorTexts[] = {
    {0x01, "(0x01) illegal function"},      {0x02, "(0x02) illegal data address"},
    {0x03, "(0x03) illegal data value"},    {0x04, "(0x04) slave device failure"},
    {kInvalidResponse, "invalid Response"}, {kInvalidLength, "invalid response length"},
    {kInvalidCrc, "invalid CRC"},
};

Error ErrorOf(uint8_t code) { return Error(std::string(FindName(kErrorTexts, code).value_or(""))); }

bool ReadsBits(FunctionCode code) { return code == kReadCoils || code == kReadDiscreteInputs; }
bool ReadsRegisters(FunctionCode code) {
  return code == kReadHoldingRegisters || code == kReadInputRegisters;
}
bool WritesOne(FunctionCode code) {
  return code == kWriteSingleCoil || code == kWriteSingleRegister;
}
bool WritesMany(FunctionCode code) {
  return code == kWriteMultipleCoils || code == kWriteMultipleRegisters;
}

// The lowest bit of each byte first.
std::vector<int> Bits(std::string_view bytes) {
  // Gives eight entries per byte, padding included: 0x85 becomes 1, 0, 1, 0, 0, 0, 0, 1.
  std::vector<int> bits;
  for (const char byte : bytes) {
    for (int bit = 0; bit < 8; ++bit) bits.push_back(static_cast<uint8_t>(byte) >> bit & 1);
  }
  return bits;
}

std::vector<int> Words(std::string_view bytes) {
  std::vector<int> words;
  for (ByteReader reader(bytes, ByteOrder::kBig); reader.Remaining() >= 2;) {
    words.push_back(reader.Uint16());
  }
  return words;
}

// A reply that does not have the shape of its function has no data; the raw bytes still tell all.
std::vector<int> ExtractData(FunctionCode code, std::string_view reply) {
  constexpr size_t kEchoSize = 4;

  ByteReader reader(reply.substr(2), ByteOrder::kBig);
  if (WritesOne(code) || WritesMany(code)) return Words(reader.Bytes(kEchoSize));

  const std::string_view bytes = reader.Bytes(reader.Uint8());
  // Exactly the checksum must be left over. If the count says 4 but two data bytes came, the read
  // swallows the checksum, nothing remains, and the result is empty.
  if (!reader.Check() || reader.Remaining() != sensors::Checksum::kSize) return {};
  if (ReadsBits(code)) return Bits(bytes);
  if (ReadsRegisters(code)) return Words(bytes);
  return {};
}

}  // namespace

Result<std::string> GenerateRtuFrame(const RtuFrame& frame) {
  const FunctionCode code = frame.function_code;
  // Codes up to 4 drop their data before the size check, so oversized data does not make a read
  // fail.
  const std::string_view data = code > kReadInputRegisters ? frame.data : std::string_view();
  if (data.size() > UINT8_MAX) return Errorf("{} bytes of data do not fit a frame", data.size());

  ByteWriter writer(ByteOrder::kBig);
  writer.Uint8(frame.slave_address).Uint8(static_cast<uint8_t>(code)).Uint16(frame.start_register);
  // A single write has its value in `data`, right behind the register; a multiple write puts a
  // one-byte size before it, hence the limit of 255.
  if (!WritesOne(code)) writer.Uint16(frame.number_of_registers);
  if (WritesMany(code)) writer.Uint(data.size(), 1);
  return kModbusChecksum.Append(writer.Bytes(data).Data());
}

Result<Response> ParseResponse(std::string_view reply, const RtuFrame& request) {
  if (reply.size() < 2) return ErrorOf(kInvalidLength);

  const auto function = static_cast<uint8_t>(request.function_code);
  const bool is_exception = ByteAt(reply, 1) == (function | kExceptionFlag);
  if (ByteAt(reply, 0) != request.slave_address) return ErrorOf(kInvalidResponse);
  if (ByteAt(reply, 1) != function && !is_exception) return ErrorOf(kInvalidResponse);
  if (!kModbusChecksum.Ends(reply)) return ErrorOf(kInvalidCrc);
  // The checksum of nothing is FF FF, so a reply of just these two bytes can get this far without
  // having an exception code.
  if (is_exception) return ErrorOf(reply.size() > 2 ? ByteAt(reply, 2) : kInvalidLength);

  Response response;
  for (const char byte : reply) response.raw.push_back(static_cast<uint8_t>(byte));
  response.data = ExtractData(request.function_code, reply);
  return response;
}

}  // namespace velmor::modbus
