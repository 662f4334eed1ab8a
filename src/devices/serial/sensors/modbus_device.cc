#include "devices/serial/sensors/modbus_device.h"

#include <utility>

#include "devices/serial/port/frame_buffer.h"
#include "platform/log/log.h"

namespace velmor::sensors {
namespace {

// Several times the longest frame.
constexpr size_t kMaxBufferedBytes = 1024;

// A slave answers within milliseconds. The bound holds for a time given as text as for one given as
// a number, which past what an integer holds reads as the lowest; either held the line for good.
constexpr int64_t kLongestTimeoutMilliseconds = 60'000;

// A number that is missing counts as 0, and one that is too large loses its high bits.
modbus::RtuFrame ReadFrame(const serial::Args& args) {
  const auto number = [&args](std::string_view name) { return args.GetInt(name).value_or(0); };
  return {.slave_address = static_cast<uint8_t>(number("SlaveAddress")),
          .function_code = modbus::FunctionCode{static_cast<uint8_t>(number("FunctionCode"))},
          .start_register = static_cast<uint16_t>(number("StartRegister")),
          .number_of_registers = static_cast<uint16_t>(number("NumberOfRegister")),
          .data = args.GetByteArray("Data").value_or("")};
}

}  // namespace

// It has no data kind, and clients know it by the one empty id.
ModbusDevice::ModbusDevice(Setup setup) : Sensor(setup, "Modbus", TextList{""}) {}

serial::Actions ModbusDevice::GetActions() {
  return {
      {"GetModbusData", [this](const Context& context, const serial::Args& args) -> Result<Value> {
         return ToValue(TRY(PerformModbusOperation(context, args)));
       }}};
}

Result<modbus::Response> ModbusDevice::PerformModbusOperation(const Context& context,
                                                              const serial::Args& args) {
  const modbus::RtuFrame frame = ReadFrame(args);
  const Result<std::string> request = modbus::GenerateRtuFrame(frame);
  if (!request) return serial::kErrInvalidActionParams;

  const CancelableContext until_stopped = context.WithCancel();
  const Context::Subscription stop =
      GetTasks().GetContext().OnCancel([&] { until_stopped.Cancel(); });

  const int64_t timeout_milliseconds = args.GetInt("Timeout").value_or(0);
  if (timeout_milliseconds < 0 || timeout_milliseconds > kLongestTimeoutMilliseconds) {
    return serial::kErrInvalidActionParams;
  }
  const Duration timeout = Milliseconds(timeout_milliseconds);
  const std::string reply = TRY(Exchange(until_stopped, *request, timeout));
  if (reply.empty()) return Error("timout, no response");  // Callers know it by this spelling.
  return modbus::ParseResponse(reply, frame);
}

Result<std::string> ModbusDevice::Exchange(const Context& context, std::string_view request,
                                           Duration timeout) {
  const Semaphore::Permit turn = TRY(line_.Acquire(context));

  TakeReceived();  // What came between operations answers nothing.
  if (const Status written = GetCore().Write(context, request); !written) {
    log::Error("Modbus {} - {}", GetDeviceId(), written.error());
  }
  // The slave answers within the time even when the caller has left meanwhile, and what it sends
  // then must not be taken for the next operation's reply: the line stays held until the device
  // stops.
  TRY(GetClock().Sleep(GetTasks().GetContext(), timeout));
  TRY(context.Check());
  return TakeReceived();
}

void ModbusDevice::OnSerialDataReceived(std::string_view bytes) {
  const std::lock_guard lock(received_mutex_);
  serial::AppendBounded(received_, bytes, kMaxBufferedBytes);
}

std::string ModbusDevice::TakeReceived() {
  const std::lock_guard lock(received_mutex_);
  return std::exchange(received_, {});
}

}  // namespace velmor::sensors
