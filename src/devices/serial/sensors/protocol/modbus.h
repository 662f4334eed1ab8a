// The frames of Modbus RTU, as a master sends and receives them.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "value/record.h"

namespace velmor::modbus {

// Any other code may be sent too.
enum class FunctionCode : uint8_t {
  kReadCoils = 1,
  kReadDiscreteInputs = 2,
  kReadHoldingRegisters = 3,
  kReadInputRegisters = 4,
  kWriteSingleCoil = 5,
  kWriteSingleRegister = 6,
  kWriteMultipleCoils = 15,
  kWriteMultipleRegisters = 16,
};

// A request.
struct RtuFrame {
  uint8_t slave_address = 0;
  FunctionCode function_code{};
  uint16_t start_register = 0;
  uint16_t number_of_registers = 0;  // Not sent with a single write.
  std::string data = {};             // Not sent with a read.
};

struct Response {
  std::vector<int> raw;   // Every byte, from the address to the checksum.
  std::vector<int> data;  // The bits or registers read, or the address and value or count written.

  static constexpr auto kFields =
      Fields(Field("ResponseRaw", &Response::raw), Field("ResponseData", &Response::data));
};

// Fails when there are more than 255 bytes of data to send.
Result<std::string> GenerateRtuFrame(const RtuFrame& frame);

// `reply` must be exactly one frame. An exception reply is an error, whose text is empty when its
// code is not one of the four usual ones.
Result<Response> ParseResponse(std::string_view reply, const RtuFrame& request);

}  // namespace velmor::modbus
