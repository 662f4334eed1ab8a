/*
 * Feeds ParseResponse() with frames and checks the outcome through Describe(), the body itself or
 * the error text. DongleFrame() adds a right length and checksum, so those tests exercise the
 * reading of data and status. The test of refused frames writes its bytes out in full instead,
 * because there the length or checksum is itself at stake.
 */
#include "devices/serial/zigbee/v2/response.h"

#include "devices/serial/zigbee/v2/response_testing.h"
#include "support/expect.h"

namespace velmor::zigbee_v2 {
namespace {

// Ends in a space so that more of a dump can follow.
const std::string kId = "01 02 03 04 05 06 07 08 ";

TEST(ResponseTest, ReadsEveryBody) {
  // In a version, 1A 03 holds 1 and 10 in the halves of the first byte and 3 in the second, hence
  // 1.10.3. A count is low byte first, so 05 01 is 261, but the PAN id is high byte first. AA BB
  // are bytes that the text does not show.
  const struct {
    Command command;
    // Texts lose padding zeros and line feeds: 04 41 42 00 00 reads as AB.
    std::string data;
    std::string_view expected;
  } cases[] = {
      {Command::kVersion, "1A 03 00 21 40 01 10 00",
       "software:1.10.3 stack:0.0.33 hardware:4.0.1 protocol:1.0.0"},
      {Command::kNetworkInfo, kId + "FE 01 1A 2B 0B 05",
       "device:01-02-03-04-05-06-07-08 joining:true created:false pan:1A2B channel:11"},
      {Command::kDeviceCount, "05 01", "count:261"},
      {Command::kDeviceList, "05 00 02 00 01" + kId + "AA BB",
       "total:5 next:2 devices:[device:01-02-03-04-05-06-07-08]"},
      {Command::kDeviceDetailList, "01 00 01 00 01  04 41 42 00 00  02 0A 6D" + kId + "AA BB",
       "[{device:01-02-03-04-05-06-07-08 manufacturer:AB model:m}]"},
      {Command::kEndpointList, kId + "AA BB 02 01 0A", "endpoints:[01 0A]"},
      {Command::kEndpointDescription, kId + "01 04 01 02 04 00 02 02 07 01 FC 01 19 00",
       "endpoint:01 profile:0104(Home Automation (HA)) kind:0402 "
       "in:[FBFF(Unknown) FC01(Manufacturer Specific Cluster)] out:[0019(OTA Upgrade)]"},
      {Command::kDataReport,
       kId +
           "01 02 04 05  00 00 2A 01 02 03  21 00 42 01 61  22 00 44 01 00 62  03 00 49  04 00 4C",
       "cluster:0402(Temperature Measurement) attributes:[{id:0000 type:int24 data:[01 02 03]} "
       "{id:0021 type:string data:[61]} {id:0022 type:string16 data:[62]} "
       "{id:0003 type:struct data:[]} {id:0004 type:unk data:[]}]"},
      {Command::kBasicClusterInfo, kId + "01 00 00 02  04 00 86  05 00 00 42 01 6D",
       "[{id:0004 type:nodata data:[]} {id:0005 type:string data:[6D]}]"},
      {Command::kReportConfigRead,
       kId + "02 AA BB 0D 04 01  00 00 00 00 39 3C 00 78 00 01 02 03 04",
       "endpoint:02 cluster:040D(Carbon Dioxide Measurement) "
       "configs:[{id:0000 type:single min:60 max:120 change:[01 02 03 04]}]"},
      {Command::kClusterSpecific, kId + "01 00 05 07", "command:7 payload:[]"},
      {static_cast<Command>(0x1234), "AB CD", "{cmd:unknown status:success data:{AB CD}}"},
  };
  for (const auto& [command, data, expected] : cases) {
    // A part of the text suffices, so a case can leave out the command and status around its body.
    EXPECT_PRED_FORMAT2(testing::IsSubstring, std::string(expected),
                        Describe(MUST(ParseResponse(DongleFrame(command, data)))));
  }
}

TEST(ResponseTest, OnlyASuccessfulStatusHasABody) {
  // Without data this passes as a failure; with a success status the same command would be
  // refused.
  const Response failed = MUST(ParseResponse(DongleFrame(Command::kNetworkInfo, "", 0x10)));
  EXPECT_EQ(StatusText(failed.status), "unspecified error");
  EXPECT_TRUE(std::holds_alternative<Empty>(failed.body));

  // A failure may repeat what was asked.
  const Response missing = MUST(ParseResponse(DongleFrame(Command::kDeviceRemove, kId, 0x07)));
  EXPECT_EQ(StatusText(missing.status), "device not found");
  EXPECT_TRUE(std::holds_alternative<Empty>(missing.body));

  // Success is not status 0 alone: under E6 the count is still read.
  const Response finished = MUST(ParseResponse(DongleFrame(Command::kDeviceCount, "03 00", 0xE6)));
  EXPECT_EQ(std::get<DeviceCount>(finished.body).count, 3);
}

TEST(ResponseTest, RefusesCutDamagedAndIllFittingFrames) {
  // Length 06 is below the seven bytes of an empty frame, and 0C promises twelve bytes where ten
  // are there. The frame ending in 7B FF parses, as FF lies beyond its length of nine.
  const struct {
    std::string_view bytes;
    // Empty where the frame must parse.
    std::string_view error;
  } cases[] = {
      {"", "data too short"},
      {"50 07 00 03 00 00", "data too short"},
      {"50 06 00 03 00 00 9B", "data too short"},
      {"50 0C 00 12 00 00 03 00 7B 00", "data too short"},
      {"50 07 00 03 00 00 0C", "crc 9B received C: invalid checksum"},
      {"50 08 00 03 00 00 7F AC", "crc AC received 7F: invalid checksum"},
      {"50 08 00 12 00 00 03 40", "crc 40 received 0: invalid checksum"},
      {"50 09 00 12 00 00 03 00 7B FF", ""},
      // A successful reply without the body of its command is no reply of zeros.
      {"50 07 00 04 00 00 E1", "crc E1 received 0: invalid checksum"},
      {"50 07 00 12 00 00 7A", "crc 7A received 0: invalid checksum"},
      {"50 07 00 12 00 07 F9", ""},
      {"50 07 00 03 00 00 9B", ""},
  };
  for (const auto& [bytes, error] : cases) {
    EXPECT_EQ(ErrorText(ParseResponse(BytesFromDump(bytes))), error) << bytes;
  }
}

TEST(ResponseTest, NoChecksumMakesACutBodyPass) {
  // With one byte varying, the CRC takes each of its 256 values once, so it also equals the 0 that
  // an overrun yields as received. The frame must be refused even then.
  for (int byte = 0; byte < 256; ++byte) {
    EXPECT_FALSE(ParseResponse(DongleFrame(Command::kDeviceJoined, fmt::format("{:02X}", byte))));
  }
}

TEST(ResponseTest, ReadsFramesWhoseLengthNeedsBothBytes) {
  // 263 is 0x0107: a reader that dropped the high byte would take it for an empty frame of seven
  // bytes.
  for (const size_t length : {256, 263, 300}) {
    const std::string data(2 * (length - kEmptyFrameSize), 'A');
    const Response response = MUST(ParseResponse(DongleFrame(Command::kNodeDescription, data)));
    EXPECT_EQ(response.length, length);
    EXPECT_EQ(std::get<RawData>(response.body).bytes, BytesFromDump(data));
  }
}

}  // namespace
}  // namespace velmor::zigbee_v2
