/*
 * Builds the scripted Bluetooth shell out of two small shell scripts and plain files in a
 * temporary installation. The nsenter script logs its start and then turns into the second script,
 * which logs each line it reads and prints the matching answer file. Tests and scripts share only
 * that folder, which the scripts know as STATE: Answer writes into it, and Recorded, Count and
 * AwaitExits read the record back.
 */
#include "services/admin/bluetooth/bluetooth_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "support/expect.h"

namespace velmor::admin {
namespace {

using namespace std::chrono_literals;

// Records its arguments, then becomes the shell.
constexpr std::string_view kNsenter = R"sh(#!/bin/sh
PATH=/usr/bin:/bin
echo "nsenter $*" >> "$STATE/record"
shift 4
exec "$STATE/bluetoothctl" "$@"
)sh";

// Each line is recorded before it is answered, so a line whose answer has arrived is already in
// the record. Answer files are read anew for every command, and a missing one prints nothing.
// "info AA:BB" reads the file "info-AA:BB".
constexpr std::string_view kShell = R"sh(#!/bin/sh
PATH=/usr/bin:/bin
printf 'Agent registered\r\n'
while IFS= read -r line; do
  echo "$line" >> "$STATE/record"
  case $line in
    default-agent) printf '\033[0;94m[bluetooth]\033[0m# Default agent request successful\n' ;;
    show) powered=yes
          [ ! -f "$STATE/powered" ] || read -r powered < "$STATE/powered"
          printf 'Controller 00:11:22:33:44:55 (public)\n\tPowered: %s\n\tDiscovering: no\n' \
            "$powered"
          [ ! -f "$STATE/die" ] || exit 1 ;;
    devices) cat "$STATE/devices" 2>/dev/null ;;
    "info "*) cat "$STATE/info-${line#info }" 2>/dev/null
              [ ! -f "$STATE/die-on-info" ] || exit 1 ;;
    "pair "*) cat "$STATE/pair" 2>/dev/null ;;
    exit) [ -n "$IGNORE_EXIT" ] || exit 0 ;;
  esac
done
)sh";

}  // namespace

BluetoothWaits ShortBluetoothWaits() {
  // An answer that comes after its wait is taken for the next command's, so the waits after
  // commands whose answers are read are the controller's own, which a busy machine needs.
  return {.command = 125ms,
          .listing = 250ms,
          .pairing = 250ms,
          .connecting = 60ms,
          .disconnecting = 60ms,
          .lifetime = 2500ms,
          .tick = 100ms,
          .exit = 300ms};
}

// `installation_` is declared first because both variables are made from its root. The second
// script lies outside "bin", so only nsenter is found through PATH.
StandInBluetoothShell::StandInBluetoothShell()
    : path_("PATH", JoinPath(installation_.Root(), "bin")), state_("STATE", installation_.Root()) {
  EXPECT_OK(MakeFolders(JoinPath(Root(), "bin")));
  EXPECT_OK(WriteFile(JoinPath(Root(), "bin/nsenter"), kNsenter, 0755));
  EXPECT_OK(WriteFile(JoinPath(Root(), "bluetoothctl"), kShell, 0755));
}

void StandInBluetoothShell::Answer(std::string_view name, std::string_view text) const {
  EXPECT_OK(WriteFile(JoinPath(Root(), name), text));
}

std::vector<std::string> StandInBluetoothShell::Recorded() const {
  const std::string record = ReadFile(JoinPath(Root(), "record")).value_or("");
  // No record file means that the shell never started, which must give no lines and not one empty
  // line.
  if (record.empty()) return {};
  return Split(TrimRight(record, "\n"), "\n");
}

// Compares whole lines: "info" does not count "info AA:BB".
size_t StandInBluetoothShell::Count(std::string_view line) const {
  const std::vector<std::string> all = Recorded();
  return static_cast<size_t>(std::count(all.begin(), all.end(), line));
}

bool StandInBluetoothShell::AwaitExits(size_t count) const {
  // The shell is another process, so the record is polled: 500 rounds of 10 ms, about five
  // seconds.
  for (int i = 0; i < 500; ++i) {
    if (Count("exit") >= count) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

}  // namespace velmor::admin
