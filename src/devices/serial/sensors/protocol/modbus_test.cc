/*
 * Compares frames and replies with written-out byte dumps. Framed() adds the checksum, so the
 * tables show just the bytes that matter, while a few complete dumps pin the checksum bytes
 * themselves.
 */
#include "devices/serial/sensors/protocol/modbus.h"

#include "devices/serial/sensors/protocol/checksum.h"
#include "support/expect.h"

namespace velmor::modbus {
namespace {

std::string Framed(std::string_view dump) {
  return sensors::kModbusChecksum.Append(BytesFromDump(dump));
}

// Register and count differ in all their nonzero bytes, so a swapped byte or a missing field shows
// up in the dump.
RtuFrame Request(uint8_t function, std::string data = "\x12\x34") {
  return {1, FunctionCode{function}, 0x0102, 2, std::move(data)};
}

TEST(ModbusTest, EachFunctionSendsItsOwnFields) {
  EXPECT_EQ(DumpBytes(MUST(GenerateRtuFrame({1, FunctionCode{3}, 0, 2}))),
            "01 03 00 00 00 02 C4 0B");

  const std::pair<uint8_t, std::string_view> cases[] = {{0, "01 00 0102 0002"},
                                                        {4, "01 04 0102 0002"},
                                                        {5, "01 05 0102 1234"},
                                                        {8, "01 08 0102 0002 1234"},
                                                        {16, "01 10 0102 0002 02 1234"}};
  for (const auto& [function, dump] : cases) {
    EXPECT_EQ(MUST(GenerateRtuFrame(Request(function))), Framed(dump)) << dump;
  }

  // 255 bytes are the most that fit; a read ignores its data, so even 600 do no harm there.
  EXPECT_OK(GenerateRtuFrame(Request(16, std::string(255, 0))));
  EXPECT_OK(GenerateRtuFrame(Request(4, std::string(600, 0))));
  EXPECT_FALSE(GenerateRtuFrame(Request(5, std::string(256, 0))));
}

TEST(ModbusTest, DecodesRepliesThatHaveTheShapeOfTheirFunction) {
  // An empty list means that the frame was sound but its shape was not. The reply with three data
  // bytes keeps its one whole register and loses the odd byte.
  const std::pair<std::string_view, std::vector<int>> cases[] = {
      {"01 01 01 85", {1, 0, 1, 0, 0, 0, 0, 1}},
      {"01 03 04 000A 0102", {10, 258}},
      {"01 04 03 FFFF 01", {65535}},
      {"01 03 04 000A", {}},
      {"01 03", {}},
      {"01 06 0001 002A", {1, 42}},
      {"01 06", {}},
      {"01 11 01 FF", {}}};
  for (const auto& [dump, data] : cases) {
    const std::string reply = Framed(dump);
    const Response response = MUST(ParseResponse(reply, Request(ByteAt(reply, 1))));
    EXPECT_EQ(response.data, data) << dump;
    EXPECT_EQ(response.raw.size(), reply.size());
  }
}

TEST(ModbusTest, EveryOtherReplyIsAnError) {
  const std::pair<std::string, std::string_view> cases[] = {
      {"\x01", "invalid response length"},
      {"\x01\x83", "invalid CRC"},
      {Framed("02 03 00"), "invalid Response"},
      {Framed("01 04 00"), "invalid Response"},
      {BytesFromDump("01 83 02 C0 F2"), "invalid CRC"},
      {BytesFromDump("01 83 02 C0 F1"), "(0x02) illegal data address"},
      {Framed("01 83 0B"), ""}};
  for (const auto& [reply, text] : cases) {
    const Result<Response> response = ParseResponse(reply, Request(3));
    ASSERT_FALSE(response) << DumpBytes(reply);
    EXPECT_EQ(response.error().Text(), text);
  }
  // FF is function 7F with the exception bit, and FF FF is also the checksum of an empty text, so
  // this reply passes all the checks before the one on its length.
  EXPECT_EQ(ErrorText(ParseResponse("\xFF\xFF", {0xFF, FunctionCode{0x7F}})),
            "invalid response length");
}

}  // namespace
}  // namespace velmor::modbus
