// A scripted stand-in of the host's Bluetooth shell for the tests of the controller and its
// routes: the host's nsenter becomes a shell that records each command line it reads and answers
// from files, as the real one would with coloured lines.

#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/environment_testing.h"
#include "platform/installation/installation_testing.h"
#include "services/admin/bluetooth/bluetooth_control.h"

namespace velmor::admin {

// Waits short enough for tests, long enough for the stand-in to answer in time.
BluetoothWaits ShortBluetoothWaits();

// While it lives, the installation's PATH holds the stand-in nsenter alone. The shell answers
// "show" from the file "powered" (yes by default), "devices" from "devices", "info ADDRESS" from
// "info-ADDRESS" and "pair" from "pair"; with IGNORE_EXIT set it does not end on "exit", and it
// ends after "show" while the file "die" exists, and after the first "info" while "die-on-info"
// does.
class StandInBluetoothShell {
 public:
  StandInBluetoothShell();

  // Writes a file of the shell's answers.
  void Answer(std::string_view name, std::string_view text) const;

  // Each start of the shell ("nsenter -t 1 -a ...") and each command line, in order.
  std::vector<std::string> Recorded() const;
  size_t Count(std::string_view line) const;

  // Whether the shell has been told "exit" `count` times within a few seconds.
  bool AwaitExits(size_t count) const;

  const std::string& Root() const { return installation_.Root(); }

 private:
  const installation::TestInstallation installation_;
  const ScopedEnvironment path_;
  const ScopedEnvironment state_;
};

}  // namespace velmor::admin
