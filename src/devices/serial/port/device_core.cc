/*
 * A reader task for each open connection passes bytes and failures to the handlers, while writes
 * run on their callers' threads. Opening and stopping take the lifecycle mutex first and the write
 * mutex second. Handlers run under a third mutex, which is what lets a setter wait until the
 * previous handler has returned.
 */
#include "devices/serial/port/device_core.h"

#include <array>
#include <utility>

#include "base/task.h"

namespace velmor::serial {
namespace {

constexpr size_t kReadingBufferSize = 1000;

// An unplugged device fails every read at once.
constexpr Duration kPauseAfterFailedRead = 500ms;

}  // namespace

struct DeviceCore::Connection {
  explicit Connection(SerialPort open_port) : port(std::move(open_port)) {}

  SerialPort port;
  // Declared after the port so that it is destroyed first, while the port that its task reads
  // still exists.
  TaskGroup reader;
};

DeviceCore::DeviceCore(std::string port_name, const LineSettings& settings)
    : port_name_(std::move(port_name)), settings_(settings) {}

DeviceCore::~DeviceCore() { Stop(); }

Status DeviceCore::Start() {
  TRY(Open(), "open serial port {}", port_name_);
  return {};
}

Status DeviceCore::Open() {
  const std::scoped_lock lock(lifecycle_mutex_);
  if (connection_) return Error("already opened");

  // If opening fails, the function returns here with `connection_` still null, so a later Start()
  // can try again.
  auto connection = std::make_unique<Connection>(TRY(SerialPort::Open(port_name_, settings_)));
  // Cleared before the reader exists; clearing it later could wipe out a hang-up that the new loop
  // has just found.
  hung_up_ = false;

  // Taken before the first read, so that a handler which answers at once finds the port open.
  const std::scoped_lock write_lock(write_mutex_);
  // The reference to the port outlives the move below, which moves only the pointer and not the
  // connection.
  TRY(connection->reader.Spawn(
      [this, &port = connection->port](const Context& context) { ReadLoop(context, port); }));
  connection_ = std::move(connection);
  return {};
}

void DeviceCore::Stop() {
  const std::scoped_lock lock(lifecycle_mutex_);
  if (!connection_) return;

  // This must come before the write mutex is taken: a blocked write holds that mutex, and it is
  // the cancellation of the reader's context that ends the write.
  connection_->reader.Stop();
  const std::scoped_lock write_lock(write_mutex_);
  connection_.reset();
}

Status DeviceCore::Write(const Context& context, std::string_view bytes) {
  const std::scoped_lock lock(write_mutex_);
  if (!connection_) return {};

  const CancelableContext until_stopped = context.WithCancel();
  // The write ends with the caller's context or with the reader's, whichever is canceled first.
  const Context::Subscription stop =
      connection_->reader.GetContext().OnCancel([&] { until_stopped.Cancel(); });
  return connection_->port.Write(until_stopped, bytes);
}

void DeviceCore::SetDataHandler(SerialDataHandler* handler) {
  const std::scoped_lock lock(handler_mutex_);
  data_handler_ = handler;
}

void DeviceCore::SetErrorHandler(SerialErrorHandler* handler) {
  const std::scoped_lock lock(handler_mutex_);
  error_handler_ = handler;
}

void DeviceCore::ReadLoop(const Context& context, SerialPort& port) {
  std::array<char, kReadingBufferSize> buffer{};
  while (true) {
    const Result<size_t> count = port.Read(context, buffer);
    // Checked before the result, so a read that ends during Stop() is neither delivered nor
    // reported as an error.
    if (context.Done()) return;

    if (count) {
      Deliver({buffer.data(), *count});
      continue;
    }

    // Set before the report, so an error handler that asks HasHungUp() already gets the new
    // answer.
    if (count.Is(kErrHungUp)) hung_up_ = true;
    Report(count.error().Wrap("read from serial port {}", port_name_));
    if (!context.Sleep(kPauseAfterFailedRead)) return;
  }
}

void DeviceCore::Deliver(std::string_view bytes) {
  const std::scoped_lock lock(handler_mutex_);
  if (data_handler_ != nullptr) data_handler_->OnSerialDataReceived(bytes);
}

void DeviceCore::Report(const Error& error) {
  const std::scoped_lock lock(handler_mutex_);
  if (error_handler_ != nullptr) error_handler_->OnErrorReceived(error);
}

}  // namespace velmor::serial
