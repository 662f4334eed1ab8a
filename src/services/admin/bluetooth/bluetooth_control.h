// The hub's Bluetooth adapter and devices, through the host's interactive Bluetooth shell
// "bluetoothctl". One shell serves the whole service: it is started on demand, in all namespaces of
// the host's first process, and the controller writes command lines to it, waits a fixed time
// after each, and reads the lines that came in meanwhile. It stops again after each request unless
// a device scan runs, and a stop watch ends it a minute after its start at the latest.
//
// An answer that comes later than its wait is read by the next operation that takes new lines; the
// waits are the only time limits of an operation.

#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/process.h"
#include "base/result.h"
#include "base/task.h"
#include "base/time.h"
#include "value/record.h"

namespace velmor::admin {

// The pairing agent capabilities with which the shell is started.
inline constexpr std::string_view kAgentNoInputNoOutput = "NoInputNoOutput";
inline constexpr std::string_view kAgentDisplayYesNo = "DisplayYesNo";

// A device as the listing gives it, and as requests name it.
struct BluetoothDevice {
  std::string name;
  std::string addr;  // Six pairs of hexadecimal digits separated by colons.
  std::string icon;  // The shell's icon name of the device class, such as "input-keyboard".
  bool paired = false;
  bool trusted = false;
  bool connected = false;

  static constexpr auto kFields = Fields(
      Field("name", &BluetoothDevice::name), Field("addr", &BluetoothDevice::addr),
      Field("icon", &BluetoothDevice::icon), Field("paired", &BluetoothDevice::paired),
      Field("trusted", &BluetoothDevice::trusted), Field("connected", &BluetoothDevice::connected));
};

// Whether `address` is a device address: "00:1A:7D:DA:71:13".
bool IsBluetoothAddress(std::string_view address);

// `line` without its ANSI escape sequences: ESC "[" with its parameters and final character, and
// operating-system commands ended by BEL. The text is UTF-8, so no byte but ESC begins one.
std::string StripAnsiSequences(std::string_view line);

// The outcome of a pairing that needs a PIN typed on the device.
struct EnterPINError {
  std::string pin;
  std::string Text() const { return "Enter PIN code: " + pin; }
};

// What an operation leaves: the adapter's state, the devices that it listed (none when it listed
// nothing), and whether a pairing waits for a PIN.
struct BluetoothState {
  bool powered = false;
  bool discovering = false;
  std::optional<std::vector<BluetoothDevice>> devices;
  std::optional<EnterPINError> enter_pin;
};

// The fixed waits of the shell's conversation. Below a moved root the defaults are shortened as
// the host's waits are.
struct BluetoothWaits {
  Duration command;     // After "default-agent", "show", "yes", "trust" and "remove".
  Duration listing;     // After "devices" and each "info".
  Duration pairing;     // After "pair".
  Duration connecting;  // After "connect".
  Duration disconnecting;
  Duration lifetime;  // From a start until the stop watch ends the shell.
  Duration tick;      // Of the stop watch.
  Duration exit;      // For the shell to end after "exit", before it is killed.

  static BluetoothWaits Default();
};

// All methods are thread-safe: the operations take turns, waits included.
class BluetoothCtl {
 public:
  // Off the hub appliance (`on_hub` false) the listing starts nothing and lists nothing. With
  // `log` the conversation is written to the service's log.
  BluetoothCtl(bool on_hub, bool log, BluetoothWaits waits = BluetoothWaits::Default());
  ~BluetoothCtl();  // Ends the shell.

  // Each operation but ResetBluetooth() ends with a listing. Failures to start the shell or to
  // write a command end an operation with their error.
  Result<BluetoothState> GetBluetooth(const Context& context);
  // Switches the device scan on or off unless it already is; the shell runs on while it scans.
  Result<BluetoothState> ScanBluetooth(const Context& context, bool enabled);
  // Pairs, trusts and connects the device as far as it is not yet. A pairing that asks for a PIN
  // on the device ends with the PIN and no listing, and the shell runs on.
  Result<BluetoothState> ConnectBluetooth(const Context& context, const BluetoothDevice& device);
  Result<BluetoothState> DisconnectBluetooth(const Context& context, const BluetoothDevice& device);
  Result<BluetoothState> UnregisterBluetooth(const Context& context, const BluetoothDevice& device);
  // Removes every listed device, as for a factory reset. Nothing is reported.
  void ResetBluetooth(const Context& context);

 private:
  // Each of these runs under `operation_`.
  Status StartController(const Context& context, std::string_view agent);
  void StopController();
  Status ExecCommand(std::string_view line);
  Status SetDiscovering(bool on);
  std::vector<std::string> GetStdOut();
  Result<BluetoothState> Listing(const Context& context);
  Status Remove(const Context& context, const BluetoothDevice& device);
  BluetoothState State(std::optional<std::vector<BluetoothDevice>> devices = std::nullopt) const;

  void ReadLines(const Context& context, std::shared_ptr<Process> process, bool errors,
                 uint64_t id);
  void Watch(const Context& context);
  void Log(std::string_view line) const;

  const bool on_hub_;
  const bool log_;
  const BluetoothWaits waits_;

  std::mutex operation_;  // Held by each operation for its whole run, and by each watch tick.
  std::shared_ptr<Process> process_;
  std::string agent_;
  Time stop_at_;         // As the log shows it.
  Duration stop_after_;  // The same on the monotonic clock, which a step of the wall clock leaves.
  bool powered_ = false;
  bool discovering_ = false;
  std::atomic<uint64_t> process_count_ = 0;  // Tells the readers of an older shell to stop.

  std::mutex lines_mutex_;
  std::vector<std::string> output_;
  size_t read_position_ = 0;
  std::vector<std::string> errors_;  // Of the current shell: logged, never examined.

  TaskGroup tasks_;  // Last, so that readers and watches end before the rest.
};

}  // namespace velmor::admin
