#include "services/admin/bluetooth/bluetooth_control.h"

#include <gmock/gmock.h>

#include "base/environment_testing.h"
#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "services/admin/bluetooth/bluetooth_testing.h"
#include "support/expect.h"

namespace velmor::admin {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

class BluetoothCtlTest : public ::testing::Test {
 protected:
  BluetoothCtlTest() {
    shell_.Answer("devices",
                  "Device AA:BB:CC:DD:EE:01 Old   Name\n"
                  "Device AA:BB:CC:DD:EE:02 AA-BB-CC-DD-EE-02\n"
                  "\033[0;93m[CHG]\033[0m Controller 00:11:22:33:44:55 Discovering: yes\n"
                  "Device 11:22:33:44:55:66 Keyboard K380\r\n");
    shell_.Answer("info-AA:BB:CC:DD:EE:01",
                  "Device AA:BB:CC:DD:EE:01 (random)\n\tName: New  Name\n\tIcon: audio-headset\n"
                  "\t\033[0;92mPaired: yes\033[0m\n\tTrusted: yes\n\tConnected: no\n");
    shell_.Answer("info-11:22:33:44:55:66",
                  "\tName: 11:22:33:44:55:66\n\tIcon: input-keyboard\n\tPaired: no\n");
  }

  void Write(std::string_view name, std::string_view text) { shell_.Answer(name, text); }
  std::vector<std::string> Recorded() const { return shell_.Recorded(); }
  size_t Count(std::string_view line) const { return shell_.Count(line); }
  bool AwaitExit(size_t count) const { return shell_.AwaitExits(count); }

  const StandInBluetoothShell shell_;
  BluetoothCtl controller_{true, true, ShortBluetoothWaits()};
};

constexpr std::string_view kStart = "nsenter -t 1 -a /usr/bin/bluetoothctl --agent=NoInputNoOutput";

TEST(BluetoothTextTest, AddressesAndEscapes) {
  for (const std::string_view good : {"00:1A:7d:DA:71:13", "FF:FF:FF:FF:FF:FF"}) {
    EXPECT_TRUE(IsBluetoothAddress(good)) << good;
  }
  for (const std::string_view bad :
       {"", "00:1A:7D:DA:71", "00:1A:7D:DA:71:1G", "00-1A-7D-DA-71-13", "00:1A:7D:DA:71:13\n",
        "00:1A:7D:DA:71:13:00", "0:1A:7D:DA:71:133"}) {
    EXPECT_FALSE(IsBluetoothAddress(bad)) << bad;
  }
  const struct {
    std::string_view line, expected;
  } cases[] = {
      {"\033[0;94m[bluetooth]\033[0m# ", "[bluetooth]# "},
      {"\033[K\033[1;39m[NEW]\033[0m Device", "[NEW] Device"},
      {"\033[2KName: スマホ", "Name: スマホ"},
      {"Ûnit Speaker", "Ûnit Speaker"},
      {"\033]0;title\007Name: x", "Name: x"},
      {"\033(BIcon: phone", "Icon: phone"},
      {"plain", "plain"},
      {"cut \033[", "cut "},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(StripAnsiSequences(line), expected);
}

TEST_F(BluetoothCtlTest, ListingNamesDevicesFromTheirInfoAndStopsTheShell) {
  const BluetoothState state = MUST(controller_.GetBluetooth({}));
  EXPECT_TRUE(state.powered);
  EXPECT_FALSE(state.discovering);
  ASSERT_TRUE(state.devices);
  ASSERT_EQ(state.devices->size(), 2);
  const BluetoothDevice& headset = (*state.devices)[0];
  EXPECT_EQ(std::tuple(headset.name, headset.addr, headset.icon, headset.paired, headset.trusted,
                       headset.connected),
            std::tuple("New Name", "AA:BB:CC:DD:EE:01", "audio-headset", true, true, false));
  // An info name that is the address keeps the name of the device line.
  const BluetoothDevice& keyboard = (*state.devices)[1];
  EXPECT_EQ(std::tuple(keyboard.name, keyboard.icon, keyboard.paired),
            std::tuple("Keyboard K380", "input-keyboard", false));
  EXPECT_THAT(Recorded(), ElementsAre(kStart, "default-agent", "show", "devices",
                                      "info AA:BB:CC:DD:EE:01", "info 11:22:33:44:55:66", "exit"));

  // A later start reads the adapter's state afresh.
  Write("powered", "no\n");
  Write("devices", "");
  const BluetoothState off = MUST(controller_.GetBluetooth({}));
  EXPECT_FALSE(off.powered);
  EXPECT_THAT(*off.devices, IsEmpty());
}

TEST_F(BluetoothCtlTest, OffTheHubNothingStarts) {
  BluetoothCtl elsewhere(false, false, ShortBluetoothWaits());
  const BluetoothState state = MUST(elsewhere.GetBluetooth({}));
  EXPECT_FALSE(state.powered || state.discovering || state.devices);
  EXPECT_THAT(Recorded(), IsEmpty());
}

TEST_F(BluetoothCtlTest, AScanKeepsTheShellUntilTheStopWatchEndsIt) {
  Write("devices", "");
  EXPECT_TRUE(MUST(controller_.ScanBluetooth({}, true)).discovering);
  EXPECT_EQ(Count("exit"), 0);
  // The scan is on already: no command, but a listing.
  EXPECT_TRUE(MUST(controller_.ScanBluetooth({}, true)).discovering);
  EXPECT_EQ(Count("scan on"), 1);
  EXPECT_EQ(Count("devices"), 2);
  EXPECT_EQ(Count(kStart), 1);

  ASSERT_TRUE(AwaitExit(1)) << "the stop watch";
  EXPECT_FALSE(MUST(controller_.GetBluetooth({})).discovering);
  EXPECT_EQ(Count(kStart), 2);
}

TEST_F(BluetoothCtlTest, ConnectingAKeyboardRestartsWithItsAgentAndAnswersAPin) {
  Write("devices", "");
  ASSERT_OK(controller_.ScanBluetooth({}, true));
  Write("pair", "Attempting to pair with 11:22:33:44:55:66\n[agent] PIN code: 482913\n");
  const BluetoothState state = MUST(
      controller_.ConnectBluetooth({}, {.addr = "11:22:33:44:55:66", .icon = "input-keyboard"}));
  ASSERT_TRUE(state.enter_pin);
  EXPECT_EQ(state.enter_pin->Text(), "Enter PIN code: 482913");
  EXPECT_FALSE(state.devices);
  const std::vector<std::string> recorded = Recorded();
  EXPECT_EQ(recorded.back(), "pair 11:22:33:44:55:66");
  EXPECT_EQ(Count("nsenter -t 1 -a /usr/bin/bluetoothctl --agent=DisplayYesNo"), 1);
  EXPECT_EQ(Count("exit"), 1);  // Of the shell with the other agent; this one runs on.
  EXPECT_THAT(recorded, Not(::testing::Contains("trust 11:22:33:44:55:66")));
}

TEST_F(BluetoothCtlTest, APasskeyIsConfirmedAndTheConnectGoesOn) {
  // The shell leaves its prompt open, waiting for the answer, as the real one does; once with a
  // line end after it, once without.
  for (const std::string_view pair :
       {"[agent] Confirm passkey 123456 (yes/no): \nPairing successful\n",
        "Attempting to pair with AA:BB:CC:DD:EE:01\n\x1b[0;94m[agent]\x1b[0m Confirm passkey "
        "123456 (yes/no): "}) {
    Write("record", "");
    Write("pair", pair);
    ASSERT_OK(controller_.ConnectBluetooth({}, {.addr = "AA:BB:CC:DD:EE:01"}));
    EXPECT_THAT(Recorded(),
                ElementsAre(kStart, "default-agent", "show", "pair AA:BB:CC:DD:EE:01", "yes",
                            "trust AA:BB:CC:DD:EE:01", "connect AA:BB:CC:DD:EE:01", "devices",
                            "info AA:BB:CC:DD:EE:01", "info 11:22:33:44:55:66", "exit"))
        << pair;
  }

  // Nothing to do for a device that is all of it already, nor to disconnect one that is not
  // connected.
  const BluetoothDevice done{
      .addr = "AA:BB:CC:DD:EE:01", .paired = true, .trusted = true, .connected = true};
  ASSERT_OK(controller_.ConnectBluetooth({}, done));
  ASSERT_OK(controller_.DisconnectBluetooth({}, {.addr = "AA:BB:CC:DD:EE:01"}));
  ASSERT_OK(controller_.DisconnectBluetooth({}, done));
  ASSERT_OK(controller_.UnregisterBluetooth({}, done));
  EXPECT_EQ(Count("pair AA:BB:CC:DD:EE:01"), 1);
  EXPECT_EQ(Count("connect AA:BB:CC:DD:EE:01"), 1);
  EXPECT_EQ(Count("disconnect AA:BB:CC:DD:EE:01"), 1);
  EXPECT_EQ(Count("remove AA:BB:CC:DD:EE:01"), 1);
  EXPECT_EQ(Count("devices"), 5);
}

TEST_F(BluetoothCtlTest, ResetRemovesEveryListedDevice) {
  controller_.ResetBluetooth({});
  EXPECT_EQ(Count("remove AA:BB:CC:DD:EE:01"), 1);
  EXPECT_EQ(Count("remove 11:22:33:44:55:66"), 1);
  EXPECT_EQ(Count("devices"), 3);
}

TEST_F(BluetoothCtlTest, AShellThatIgnoresExitIsKilled) {
  const ScopedEnvironment ignore("IGNORE_EXIT", "1");
  Write("devices", "");
  ASSERT_OK(controller_.GetBluetooth({}));
  ASSERT_OK(controller_.GetBluetooth({}));
  EXPECT_EQ(Count(kStart), 2);
  EXPECT_EQ(Count("exit"), 2);
}

TEST_F(BluetoothCtlTest, ALineOf64KiBEndsItsReader) {
  Write("devices", Repeat("x", 64 * 1024) + "\nDevice AA:BB:CC:DD:EE:01 Lost\n");
  EXPECT_THAT(*MUST(controller_.GetBluetooth({})).devices, IsEmpty());
  // The next shell has readers of its own.
  Write("devices", "Device AA:BB:CC:DD:EE:01 Found\n");
  EXPECT_EQ(MUST(controller_.GetBluetooth({})).devices->size(), 1);
}

// A shell's end is seen when the next command cannot be written, so the waits between commands
// must outlast the stand-in's exit even on a busy machine.
BluetoothWaits WaitsThatOutlastAnExit() {
  BluetoothWaits waits = ShortBluetoothWaits();
  waits.command = 250ms;
  waits.listing = 250ms;
  waits.lifetime = 5s;
  return waits;
}

TEST_F(BluetoothCtlTest, AShellThatHasEndedFailsOneOperationAndGivesWayToANewOne) {
  BluetoothCtl controller(true, true, WaitsThatOutlastAnExit());
  Write("die", "");
  Write("devices", "");
  EXPECT_FALSE(controller.GetBluetooth({}));
  ASSERT_OK(Remove(JoinPath(shell_.Root(), "die")));
  ASSERT_OK(controller.GetBluetooth({}));
  EXPECT_EQ(Count(kStart), 2);
}

TEST_F(BluetoothCtlTest, AShellThatEndsAmidTheListingFailsItAndGivesWayToANewOne) {
  BluetoothCtl controller(true, true, WaitsThatOutlastAnExit());
  // The shell answers the first device's info and ends; the second device's cannot be asked for.
  Write("die-on-info", "");
  EXPECT_FALSE(controller.GetBluetooth({}));
  ASSERT_OK(Remove(JoinPath(shell_.Root(), "die-on-info")));
  const BluetoothState state = MUST(controller.GetBluetooth({}));
  ASSERT_TRUE(state.devices);
  EXPECT_EQ(state.devices->size(), 2);
  EXPECT_EQ(Count(kStart), 2);
}

TEST_F(BluetoothCtlTest, AShellThatCannotStartFailsTheOperation) {
  const ScopedEnvironment path("PATH", JoinPath(shell_.Root(), "none"));
  const Result<BluetoothState> state = controller_.GetBluetooth({});
  ASSERT_FALSE(state);
  EXPECT_TRUE(state.error().Is(kErrNotStarted));
}

}  // namespace
}  // namespace velmor::admin
