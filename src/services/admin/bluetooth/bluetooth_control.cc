/*
 * Runs one interactive bluetoothctl shell on the host and turns its text output into a
 * BluetoothState. A request takes `operation_`, has StartController() start the shell if none
 * runs, writes a command to its input, sleeps for a fixed wait, and then takes whatever lines have
 * come with GetStdOut(). Two reader tasks gather these lines under `lines_mutex_`, while a Watch()
 * task ends a shell that has outlived its time. The private helpers that touch the shell expect
 * `operation_` to be held already and must not take it again. Most requests finish with Listing(),
 * so the reply shows what the shell reports after the command.
 */
#include "services/admin/bluetooth/bluetooth_control.h"

#include <csignal>

#include "base/clock.h"
#include "base/text.h"
#include "base/time_layout.h"
#include "services/admin/host/host_command.h"
#include "services/admin/host/host_waits.h"
#include "services/admin/logging/service_log.h"

namespace velmor::admin {
namespace {

using namespace std::chrono_literals;

// A line this long, or longer, ends its reader.
constexpr size_t kMaxLine = 64 * 1024;

constexpr char kEscape = '\x1b';
constexpr char kBell = '\x07';

// The bytes that end an escape sequence begun with "[". The digits and semicolons before it lie
// below 0x40: in "[0;94m" the scan passes "0;94" and stops at "m" (0x6d).
bool IsFinalByte(char c) { return c >= 0x40 && c <= 0x7e; }

// The shell asks for a passkey confirmation without ending the line, and prints nothing more until
// it is answered.
constexpr std::string_view kConfirmationPrompt = "(yes/no):";

// Colour codes and blanks may follow the colon, so both go before the end is compared.
bool EndsWithConfirmationPrompt(std::string_view text) {
  return TrimRight(StripAnsiSequences(text), " \t").ends_with(kConfirmationPrompt);
}

// Joins with single spaces, and gives an empty text when `from` is at or past the end. From 2, the
// words of "Device AA:BB:CC:DD:EE:FF My Speaker" give "My Speaker".
std::string JoinWords(const std::vector<std::string>& words, size_t from) {
  std::string joined;
  for (size_t i = from; i < words.size(); ++i) {
    if (!joined.empty()) joined += ' ';
    joined += words[i];
  }
  return joined;
}

// The second word of a "Key: value" line of the shell's "show" and "info".
bool SecondWordIs(const std::vector<std::string>& words, std::string_view value) {
  return words.size() >= 2 && words[1] == value;
}

// The PIN of a line such as "[agent] PIN code: 123456", when it has one.
std::optional<std::string> FindPin(std::string_view line) {
  const std::vector<std::string> words = SplitWords(line);
  // Adding to `i`, instead of taking 2 from the unsigned size, keeps a line of fewer than two
  // words from wrapping round to a huge bound.
  for (size_t i = 0; i + 2 < words.size(); ++i) {
    if (words[i] == "PIN" && words[i + 1] == "code:") return words[i + 2];
  }
  return std::nullopt;
}

}  // namespace

// Six pairs of hexadecimal digits and five colons make 17 characters; the colons stand at 2, 5, 8,
// 11 and 14, where the index leaves 2 when divided by 3.
bool IsBluetoothAddress(std::string_view address) {
  if (address.size() != 17) return false;
  for (size_t i = 0; i < address.size(); ++i) {
    if (i % 3 == 2 ? address[i] != ':' : !IsHexDigit(address[i])) return false;
  }
  return true;
}

std::string StripAnsiSequences(std::string_view line) {
  std::string kept;
  kept.reserve(line.size());
  size_t i = 0;
  // `i` may end up past the end when a sequence is cut off, which the loop's condition allows for;
  // the branches check the length before they look ahead.
  while (i < line.size()) {
    const char c = line[i];
    // Only the escape character begins a sequence: the output is UTF-8, in which the single byte
    // that would introduce one of its own (0x9B) is a piece of many characters, such as "ホ".
    if (c != kEscape) {
      kept += c;
      ++i;
      continue;
    }
    if (i + 1 < line.size() && line[i + 1] == '[') {
      i += 2;
      while (i < line.size() && !IsFinalByte(line[i])) ++i;
      ++i;  // The final character.
    } else if (i + 1 < line.size() && line[i + 1] == ']') {
      // Such a sequence, a window title for example, runs to the bell character. Without one the
      // rest of the line is dropped.
      const size_t end = line.find(kBell, i + 2);
      i = end == std::string_view::npos ? line.size() : end + 1;
    } else if (i + 2 < line.size() && Contains("()#", line[i + 1])) {
      i += 3;  // A character set's designation.
    } else {
      i += 2;
    }
  }
  return kept;
}

BluetoothWaits BluetoothWaits::Default() {
  return {.command = HostWait(125ms),
          .listing = HostWait(250ms),
          .pairing = HostWait(3s),
          .connecting = HostWait(6s),
          .disconnecting = HostWait(3s),
          .lifetime = HostWait(60s),
          .tick = HostWait(5s),
          .exit = HostWait(5s)};
}

BluetoothCtl::BluetoothCtl(bool on_hub, bool log, BluetoothWaits waits)
    : on_hub_(on_hub), log_(log), waits_(waits) {}

BluetoothCtl::~BluetoothCtl() {
  {
    // The lock is held only while the shell is stopped and is given up before the tasks are,
    // because Watch() takes the same lock on its ticks.
    const std::lock_guard lock(operation_);
    if (process_) StopController();
  }
  tasks_.Stop();
}

void BluetoothCtl::Log(std::string_view line) const {
  if (log_) ServiceLog()->Print(line);
}

// An empty `agent` accepts whichever shell is running. A named one that differs from the running
// shell's replaces it, since the agent is fixed by the command line; a scan under way ends with
// the old shell.
Status BluetoothCtl::StartController(const Context& context, std::string_view agent) {
  if (process_ && !agent.empty() && agent != agent_) StopController();
  if (process_) return {};

  agent_ = agent.empty() ? std::string(kAgentNoInputNoOutput) : std::string(agent);
  // Each reader keeps the number it was started with and drops its lines once this count has moved
  // on, so a late line of an old shell does not mix with the new one's.
  const uint64_t id = ++process_count_;
  {
    // The error lines are kept for the shell that wrote them only, so that they do not pile up.
    const std::lock_guard lock(lines_mutex_);
    errors_.clear();
  }
  const HostCommand command =
      OnHost({"/usr/bin/bluetoothctl", "--agent=" + agent_}, HostNamespaces::kAll);
  Log(fmt::format("Starting bluetoothctl with nsenter: [{}]", Join(command.arguments, " ")));
  Command started{.arguments = command.arguments};
  Result<std::string> program = ResolveHostProgram(command);
  if (program) started.arguments.front() = std::move(*program);
  // A program that was not found is carried on as a failed start, so the one branch below logs and
  // returns both errors.
  Result<std::unique_ptr<Process>> process =
      program ? Process::Start(started, {.input = Process::Stream::kPipe,
                                         .output = Process::Stream::kPipe,
                                         .errors = Process::Stream::kPipe})
              : Result<std::unique_ptr<Process>>(program.error());
  if (!process) {
    Log(fmt::format("Failed to start bluetoothctl command: {}", process.error()));
    return process.error();
  }
  process_ = std::move(*process);
  Log(fmt::format("Successfully started bluetoothctl process (PID: {})", process_->Id()));
  // Both pipes need a reader, or the shell would block once an unread one is full. The tasks share
  // ownership of the process, which therefore outlives the reset of `process_` in
  // StopController().
  for (const bool errors : {false, true}) {
    TRY(tasks_.Spawn([this, process = process_, errors, id](const Context& task) {
      ReadLines(task, process, errors, id);
    }));
  }
  // Only logged; Watch() decides by the elapsed time in `stop_after_`. Both are set when a shell
  // starts and not moved by later requests that reuse it.
  stop_at_ = Time::Now() + waits_.lifetime;
  stop_after_ = Clock::System().Elapsed() + waits_.lifetime;
  TRY(tasks_.Spawn([this](const Context& task) { Watch(task); }));

  TRY(ExecCommand("default-agent"));
  TRY(context.Sleep(waits_.command));
  TRY(ExecCommand("show"));
  TRY(context.Sleep(waits_.command));
  // Assumed when the answer to "show" has not come within the wait.
  powered_ = true;
  discovering_ = false;
  for (const std::string& line : GetStdOut()) {
    const std::vector<std::string> words = SplitWords(line);
    if (words.size() < 2) continue;
    if (words[0] == "Powered:") powered_ = words[1] == "yes";
    if (words[0] == "Discovering:") discovering_ = words[1] == "yes";
  }
  return {};
}

// Takes the process out of `process_` first, so that a second call does nothing and the next
// request starts a new shell. The shell gets `waits_.exit` to leave by itself; after that, or when
// "exit" cannot be written, it is killed.
void BluetoothCtl::StopController() {
  const std::shared_ptr<Process> process = std::move(process_);
  discovering_ = false;
  if (!process) return;  // A failed write has ended it already.
  Log("executing: exit");
  if (process->WriteInput({}, "exit\n")) {
    const CancelableContext bounded = Context().WithTimeout(waits_.exit);
    if (process->Wait(bounded)) return;
    Log("bluetoothctl has not ended after exit, and is killed");
  }
  process->Signal(SIGKILL);
  process->Wait({}).Ignore();
}

// Success means only that the line was written, not that the shell carried it out. After a failed
// write `process_` is empty, and further commands fail until StartController() runs again.
Status BluetoothCtl::ExecCommand(std::string_view line) {
  Log(fmt::format("executing: {}", line));
  if (!process_) return Error("bluetoothctl is not running");
  Status written = process_->WriteInput({}, fmt::format("{}\n", line));
  // A shell that no longer reads is of no more use: the next request starts a new one.
  if (!written) StopController();
  return written;
}

Status BluetoothCtl::SetDiscovering(bool on) {
  TRY(ExecCommand(on ? "scan on" : "scan off"));
  discovering_ = on;
  return {};
}

// Hands each line to one caller only. Calling it and dropping the result clears leftovers before a
// new command. The lines have a lock of their own so that the readers can add to them while a
// request sleeps under `operation_`.
std::vector<std::string> BluetoothCtl::GetStdOut() {
  const std::lock_guard lock(lines_mutex_);
  std::vector<std::string> lines(output_.begin() + static_cast<ptrdiff_t>(read_position_),
                                 output_.end());
  // Lines before the read position are never looked at again.
  output_.clear();
  read_position_ = 0;
  return lines;
}

void BluetoothCtl::ReadLines(const Context& context, std::shared_ptr<Process> process, bool errors,
                             uint64_t id) {
  const std::string_view stream = errors ? "stderr" : "stdout";
  std::string line;
  char buffer[4096];
  // Escape sequences are stripped from the whole line, not from each chunk, because a read may end
  // in the middle of one.
  const auto hand_over = [&]() -> bool {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string clean = StripAnsiSequences(line);
    line.clear();
    // The line of a shell that has been replaced goes nowhere.
    if (process_count_.load() != id) return false;
    Log(fmt::format("bluetoothctl {}: {}", stream, clean));
    const std::lock_guard lock(lines_mutex_);
    (errors ? errors_ : output_).push_back(std::move(clean));
    return true;
  };
  // Holds no error while reading goes on, so testing `ended` as true means "not failed yet".
  Status ended;
  bool replaced = false;
  while (ended && !replaced) {
    const Result<size_t> count =
        errors ? process->ReadErrors(context, buffer) : process->ReadOutput(context, buffer);
    if (!count) {
      ended = count.error();
    } else if (*count == 0) {
      break;
    }
    // After a failed read the view is empty, and the loop ends by `ended`.
    for (const char c : std::string_view(buffer, count.value_or(0))) {
      if (c == '\n') {
        replaced = !hand_over();
        if (replaced) break;
        continue;
      }
      line += c;
      if (line.size() >= kMaxLine) {
        ended = Error("line too long");
        break;
      }
    }
    // A prompt that waits for its answer is a line of its own: no line end would follow it.
    if (ended && !replaced && EndsWithConfirmationPrompt(line)) replaced = !hand_over();
  }
  // At the end of the stream a last line without a line end still counts; after an error the
  // partial line is dropped.
  if (!ended) {
    Log(fmt::format("Error reading {} from bluetoothctl: {}", stream, ended.error()));
  } else if (!replaced && !line.empty()) {
    hand_over();
  }
  Log(fmt::format("Stopped reading {} from bluetoothctl (cmdID: {})", stream, id));
}

// Waits for `operation_`, so a shell is not stopped in the middle of a request, and may outlive
// its time by a tick or a long request. If the shell was replaced between two ticks, the older
// task goes on with the new one's deadline, as both read the same members.
void BluetoothCtl::Watch(const Context& context) {
  while (context.Sleep(waits_.tick)) {
    const std::lock_guard lock(operation_);
    Log(fmt::format("checking bluetoothctl to stop at {}",
                    FormatTime(stop_at_.Local(), "Mon Jan _2 15:04:05 2006")));
    if (!process_) return;
    if (Clock::System().Elapsed() > stop_after_) {
      StopController();
      return;
    }
  }
}

// Without an argument `devices` stays unset, which is not the same as the empty list of a listing
// that found nothing; ResetBluetooth() relies on the difference.
BluetoothState BluetoothCtl::State(std::optional<std::vector<BluetoothDevice>> devices) const {
  return {.powered = powered_, .discovering = discovering_, .devices = std::move(devices)};
}

Result<BluetoothState> BluetoothCtl::Listing(const Context& context) {
  if (!on_hub_) return State();
  TRY(StartController(context, ""));
  GetStdOut();
  TRY(ExecCommand("devices"));
  TRY(context.Sleep(waits_.listing));
  const std::vector<std::string> lines = GetStdOut();
  Log(fmt::format("getBluetooth: Found {} lines from 'devices' command", lines.size()));

  std::vector<BluetoothDevice> devices;
  for (const std::string& line : lines) {
    const std::vector<std::string> words = SplitWords(line);
    // Notices such as "[NEW] Device ..." do not start with "Device " and are passed over, as is a
    // line without a name.
    if (!line.starts_with("Device ") || words.size() < 3) continue;
    BluetoothDevice device{.name = JoinWords(words, 2), .addr = words[1]};
    // A device without a name is listed under its address with dashes: "AA-BB-CC-DD-EE-FF" for
    // "AA:BB:CC:DD:EE:FF".
    if (device.name == ReplaceAll(device.addr, ":", "-")) {
      Log(fmt::format("getBluetooth: Skipping unnamed device {}", device.addr));
      continue;
    }
    devices.push_back(std::move(device));
  }

  Status last_info;
  for (BluetoothDevice& device : devices) {
    // Drops lines that came after the previous wait, so that they are not taken for this device's.
    GetStdOut();
    last_info = ExecCommand("info " + device.addr);
    // The failed write has ended the shell, so the commands for the devices after this one fail
    // too, and `last_info` still holds an error after the loop.
    if (!last_info) {
      Log(fmt::format("getBluetooth: Failed to get info for device {}: {}", device.addr,
                      last_info.error()));
      continue;
    }
    TRY(context.Sleep(waits_.listing));
    for (const std::string& line : GetStdOut()) {
      const std::vector<std::string> words = SplitWords(line);
      if (words.empty()) continue;
      if (words[0] == "Name:") {
        const std::string name = JoinWords(words, 1);
        // Otherwise the name from "devices" stays.
        if (!name.empty() && name != device.addr) device.name = name;
      } else if (words[0] == "Icon:" && words.size() >= 2) {
        device.icon = words[1];
      } else if (words[0] == "Paired:") {
        device.paired = SecondWordIs(words, "yes");
      } else if (words[0] == "Trusted:") {
        device.trusted = SecondWordIs(words, "yes");
      } else if (words[0] == "Connected:") {
        device.connected = SecondWordIs(words, "yes");
      }
    }
  }

  // A scan lasts only as long as the shell that asked for it, so the shell is kept while one runs.
  // This comes before the error of `last_info` is returned, so that path does not leave an idle
  // shell behind.
  if (!discovering_) StopController();
  Log(fmt::format("getBluetooth: Found {} devices total", devices.size()));
  for (size_t i = 0; i < devices.size(); ++i) {
    Log(fmt::format("getBluetooth: Device {}: Name='{}', Addr={}, Paired={}, Connected={}", i,
                    devices[i].name, devices[i].addr, devices[i].paired, devices[i].connected));
  }
  // As ever, the listing fails when the last device's info could not be asked for.
  TRY(last_info);
  return State(std::move(devices));
}

Result<BluetoothState> BluetoothCtl::GetBluetooth(const Context& context) {
  const std::lock_guard lock(operation_);
  return Listing(context);
}

Result<BluetoothState> BluetoothCtl::ScanBluetooth(const Context& context, bool enabled) {
  const std::lock_guard lock(operation_);
  Log(fmt::format("ScanBluetooth called with enabled={}", enabled));
  if (!on_hub_) return State();
  if (const Status started = StartController(context, ""); !started) {
    Log(fmt::format("Failed to start bluetooth controller: {}", started.error()));
    return started.error();
  }
  // With true, "scan on" is sent and Listing() leaves the shell running; a later call with false
  // sends "scan off", and Listing() then stops it.
  if (enabled != discovering_) {
    Log(fmt::format("Setting bluetooth discovery to {}", enabled));
    if (const Status set = SetDiscovering(enabled); !set) {
      Log(fmt::format("Failed to set bluetooth discovery: {}", set.error()));
      return set.error();
    }
  }
  return Listing(context);
}

Result<BluetoothState> BluetoothCtl::ConnectBluetooth(const Context& context,
                                                      const BluetoothDevice& device) {
  const std::lock_guard lock(operation_);
  if (!on_hub_) return State();
  // A keyboard shows a passkey to confirm, or asks for a PIN to type on it.
  const std::string_view agent =
      Contains(device.icon, "keyboard") ? kAgentDisplayYesNo : kAgentNoInputNoOutput;
  TRY(StartController(context, agent));
  // The steps to take are chosen by the flags the caller passes in, not by asking the shell.
  if (!device.paired) {
    TRY(ExecCommand("pair " + device.addr));
    TRY(context.Sleep(waits_.pairing));
    for (const std::string& line : GetStdOut()) {
      if (Contains(line, "PIN code: ")) {
        Log(fmt::format("blt agent received PIN code {}", line));
        if (std::optional<std::string> pin = FindPin(line)) {
          // Returned without a listing, which would stop the shell when no scan runs, and with it
          // the pairing that still waits for the PIN to be typed. `devices` is unset in this
          // reply.
          BluetoothState state = State();
          state.enter_pin = EnterPINError{std::move(*pin)};
          Log(state.enter_pin->Text());
          return state;
        }
      } else if (Contains(line, "Confirm passkey ") && EndsWithConfirmationPrompt(line)) {
        // The prompt gets here although no line end follows it, because ReadLines() hands it over
        // as a line of its own.
        TRY(ExecCommand("yes"));
        TRY(context.Sleep(waits_.command));
      }
    }
  }
  if (!device.trusted) {
    TRY(ExecCommand("trust " + device.addr));
    TRY(context.Sleep(waits_.command));
  }
  if (!device.connected) {
    TRY(ExecCommand("connect " + device.addr));
    TRY(context.Sleep(waits_.connecting));
  }
  return Listing(context);
}

Result<BluetoothState> BluetoothCtl::DisconnectBluetooth(const Context& context,
                                                         const BluetoothDevice& device) {
  const std::lock_guard lock(operation_);
  if (!on_hub_) return State();
  TRY(StartController(context, ""));
  if (device.connected) {
    TRY(ExecCommand("disconnect " + device.addr));
    TRY(context.Sleep(waits_.disconnecting));
  }
  return Listing(context);
}

Status BluetoothCtl::Remove(const Context& context, const BluetoothDevice& device) {
  // Needed before each removal, since the Listing() before it may have stopped the shell.
  TRY(StartController(context, ""));
  TRY(ExecCommand("remove " + device.addr));
  return context.Sleep(waits_.command);
}

Result<BluetoothState> BluetoothCtl::UnregisterBluetooth(const Context& context,
                                                         const BluetoothDevice& device) {
  const std::lock_guard lock(operation_);
  if (!on_hub_) return State();
  TRY(Remove(context, device));
  return Listing(context);
}

// Works through the devices of the first listing and gives up silently at the first failure,
// leaving the remaining ones registered. Off the hub `devices` is unset, and nothing happens.
void BluetoothCtl::ResetBluetooth(const Context& context) {
  const std::lock_guard lock(operation_);
  Result<BluetoothState> listed = Listing(context);
  if (!listed || !listed->devices) return;
  for (const BluetoothDevice& device : *listed->devices) {
    // Lists again after each removal, so three devices take four listings in all; the new list is
    // checked for failure only.
    if (!Remove(context, device) || !Listing(context)) return;
  }
}

}  // namespace velmor::admin
