#include <algorithm>

#include "automation/components/serial_devices/serial_devices.h"
#include "automation/managers/serial_devices.h"
#include "base/numbers.h"
#include "base/text.h"

namespace velmor::action {
namespace {

constexpr managers::DeviceClass kAdapters{.route = "types/modbus", .label = "Modbus device"};

constexpr int64_t kDefaultTimeoutMilliseconds = 1000;
constexpr int64_t kMaxQuantity = 0xFFFF;
constexpr uint16_t kMaxByte = 0xFF;

enum class Access { kRead, kWriteSingle, kWriteMultiple };

struct ModbusFunction {
  std::string_view name;
  int code;
  Access access;
};

constexpr ModbusFunction kFunctions[] = {
    {"ReadCoils", 1, Access::kRead},
    {"ReadDiscreteInputs", 2, Access::kRead},
    {"ReadHoldingRegisters", 3, Access::kRead},
    {"ReadInputRegisters", 4, Access::kRead},
    {"WriteSingleCoil", 5, Access::kWriteSingle},
    {"WriteSingleRegister", 6, Access::kWriteSingle},
    {"WriteMultipleCoils", 15, Access::kWriteMultiple},
    {"WriteMultipleRegisters", 16, Access::kWriteMultiple},
};

struct ModbusRequest {
  uint16_t slave_address = 0;
  int function_code = 0;
  uint16_t start_register = 0;
  std::optional<Blob> data;
  int64_t quantity = 0;
  int64_t timeout_milliseconds = 0;

  static constexpr auto kFields = Fields(Field("SlaveAddress", &ModbusRequest::slave_address),
                                         Field("FunctionCode", &ModbusRequest::function_code),
                                         Field("StartRegister", &ModbusRequest::start_register),
                                         Field("Data", &ModbusRequest::data),
                                         Field("NumberOfRegister", &ModbusRequest::quantity),
                                         Field("Timeout", &ModbusRequest::timeout_milliseconds));
};

// Decimal, or hexadecimal after "0x".
Result<uint16_t> ParseValue(std::string_view text) {
  const std::string_view trimmed = TrimSpace(text);
  const bool is_hexadecimal = trimmed.size() > 2 && trimmed.starts_with("0x");
  return TRY(
      is_hexadecimal ? ParseInt<uint16_t>(trimmed.substr(2), 16) : ParseInt<uint16_t>(trimmed),
      "error parsing value {}", trimmed);
}

Result<Blob> ParseData(std::string_view text, Access access) {
  Blob bytes;
  for (const std::string& piece : Split(text, ",")) {
    const uint16_t value = TRY(ParseValue(piece));
    if (value > kMaxByte) return Errorf("the value {} must not be greater than 255 (0xFF)", value);
    bytes.data.push_back(static_cast<char>(value));
  }

  // A single write always carries a word; a lone value is its low byte.
  if (access == Access::kWriteSingle && bytes.data.size() == 1) bytes.data.insert(0, 1, '\0');
  return bytes;
}

Result<ModbusFunction> ReadFunction(const Properties& properties) {
  List names;
  for (const ModbusFunction& function : kFunctions) names.emplace_back(function.name);
  const std::string name = TRY(properties.GetStringRequired("FunctionCode", In(names)));
  return *std::ranges::find(kFunctions, name, &ModbusFunction::name);
}

Result<ModbusRequest> ReadRequest(const Properties& properties) {
  const std::string slave_address = TRY(properties.GetStringRequired("SlaveAddress"));
  const ModbusFunction function = TRY(ReadFunction(properties));
  const std::string address = TRY(properties.GetStringRequired("Address"));

  ModbusRequest request{.function_code = function.code};
  request.timeout_milliseconds =
      properties.GetIntDefault("ResponseTimeout", kDefaultTimeoutMilliseconds);
  if (function.access != Access::kWriteSingle) {
    request.quantity = properties.GetIntDefault("Quantity", 1);
  }
  if (function.access != Access::kRead) {
    request.data = TRY(ParseData(TRY(properties.GetStringRequired("Data")), function.access));
  }
  if (request.quantity > kMaxQuantity) return Error("the value of property 'Quantity' is too high");

  request.slave_address = TRY(ParseValue(slave_address));
  request.start_register = TRY(ParseValue(address));
  return request;
}

Result<Value> Exchange(const managers::DeviceClient& adapter, const Value& arguments) {
  const http::Reply reply = TRY(adapter.RunAction("GetModbusData", arguments));
  if (!reply.IsSuccess()) {
    const std::string text = TRY(managers::ErrorText(reply));
    return managers::ErrorResponse(reply, fmt::format("for the device {}: {}", adapter.Id(), text));
  }

  Value record = TRY(managers::ActionOutput(reply, Value::Kind::kObject));
  if (const Value* frame = record.Find("ResponseRaw"); frame != nullptr && frame->IsNull()) {
    return Errorf("no response received from {}", adapter.Id());
  }
  record.Set("DeviceId", adapter.Id());
  return record;
}

}  // namespace

Outcome ModbusRtuMaster(Helper& helper, Payload& /*input*/) {
  const Value arguments = TRY(ToValue(TRY(ReadRequest(helper.GetProperties()))));
  return managers::ReadDevices(helper, kAdapters, [&](const managers::DeviceClient& adapter) {
    return Exchange(adapter, arguments);
  });
}

}  // namespace velmor::action
