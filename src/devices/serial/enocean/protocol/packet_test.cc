/*
 * Checks that packets are built byte for byte, cut from the front of a buffer and refused with a
 * text that names the failed step. The last test reads the version reply from its data alone,
 * without a packet around it.
 */
#include "devices/serial/enocean/protocol/packet.h"

#include "base/bytes.h"
#include "support/expect.h"

namespace velmor::esp {
namespace {

TEST(PacketTest, BuildsTheReadVersionCommand) {
  EXPECT_EQ(DumpBytes(CommandRequest(CommandCode::kReadVersion).bytes), "55 00 01 00 05 70 03 09");
}

TEST(PacketTest, TakesOnePacketFromTheStart) {
  // The header announces one data byte and no optional ones, so the packet takes 1 sync byte, 4
  // header bytes, the header checksum, 1 data byte and the data checksum: 8. The three bytes after
  // it belong to the next packet and must not cause an error.
  const Packet packet = MUST(ParsePacket(BytesFromDump("55 00 01 00 02 65 00 00 55 00 01")));
  EXPECT_EQ(packet.size, 8);
  EXPECT_EQ(std::get<Response>(packet.data).ToString(), "&{ReturnCode: OK, Data: []}");
}

TEST(PacketTest, SaysWhatIsWrong) {
  // The first two rows fix the order of checks: six bytes are too short even to complain about
  // their wrong sync byte.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"54 00 01 00 02 65", "data shorter than expected"},
      {"54 00 01 00 02 65 00", "invalid sync byte: 54"},
      {"55 00 01 00 02 66 00", "invalid CRC8H: actual: 65, expect: 66"},
      {"55 00 01 00 02 65 00", "data shorter than expected"},
      {"55 00 01 00 02 65 01 00", "invalid CRC8D: actual: 07, expect: 00"},
      {"55 00 01 00 05 70 03 09", "not support"},
      {"55 00 00 00 01 07 00", "failed to parse erp1 telegram: data too short"},
      {"55 00 00 00 02 0E 00", "failed to parse response: data shorter than expected"},
      {"55 00 00 00 0A 36 00",
       "failed to parse erp2 telegram: parse ERP2 telegram failed: invalid data length: 0"},
  };
  for (const auto& [dump, text] : cases) {
    EXPECT_EQ(ErrorText(ParsePacket(BytesFromDump(dump))), text) << dump;
  }
}

TEST(PacketTest, ReadsTheVersionReply) {
  // Four groups of four bytes and a description padded with zeros to 16 make 32, so dropping one
  // byte below must fail.
  const std::string data =
      BytesFromDump("020B0100 02060300 01802A3F 454F0103") + "GATEWAYCTRL" + std::string(5, 0);
  EXPECT_EQ(MUST(ResponseReadVersion::Parse(data)).ToString(),
            "&{AppVersion:2.11.1.0 APIVersion:2.6.3.0 ChipID:01-80-2A-3F ChipVersion:69.79.1.3 "
            "Description:GATEWAYCTRL}");
  EXPECT_FALSE(ResponseReadVersion::Parse(data.substr(1)));
}

}  // namespace
}  // namespace velmor::esp
