/*
 * Checks the wire format in both directions with tables of hex dumps. Commands are marshalled and
 * compared with whole frames, while broken frames must fail with a given error. Payloads are
 * decoded on their own, without a frame, and compared through their printed description. BytesOf
 * and Decode put the device ID in and take it out again, so that the tables can write "ID" on both
 * sides.
 */
#include "devices/serial/zigbee/v1/frame.h"

#include "base/bytes.h"
#include "base/text.h"
#include "support/expect.h"

namespace velmor::zigbee_v1 {
namespace {

constexpr zigbee::DeviceId kId{0x00124B001C2D3E4F};

// In the bytes of a case and in what it expects, "ID" stands for kId.
std::string BytesOf(const std::string& dump) {
  // The ID travels here with its highest byte first, unlike the two-byte numbers around it, which
  // have their lowest byte first.
  return BytesFromDump(ReplaceAll(dump, "ID", "00 12 4B 00 1C 2D 3E 4F"));
}

// The record, or the error.
std::string Decode(CommandCode code, const std::string& dump,
                   DeviceInfoLayout layout = DeviceInfoLayout::kShort) {
  const Result<Payload> payload = UnmarshalPayload(code, BytesOf(dump), layout);
  // A record and an error both end up as text, so one table can hold payloads that decode and
  // payloads that are refused.
  return ReplaceAll(payload ? DescribePayload(*payload) : payload.error().Text(), kId.String(),
                    "ID");
}

TEST(FrameTest, EncodesRequests) {
  const zigbee::DeviceCluster co2{kId, 2, 0x040D};
  // The first entry becomes 00 00 39 0A 00 2C 01 01 02: attribute 0, type 39, the intervals 10 and
  // 300 (0x012C), then the two bytes of the change. The second has an empty change, so its bytes
  // end with the interval 02 00.
  const zigbee::ReportingConfig configs[] = {{0, 0x39, 10, 300, "\1\2"}, {1, 0x10, 1, 2, ""}};
  const struct {
    Command command;
    std::string frame;
  } cases[] = {
      {{CommandCode::kAppVersion}, "00 00 01 00 00 AA"},
      {NewEnableJoinCommand(300), "00 00 10 00 01 2C AA"},
      {NewGetDeviceInfoCommand(0x0102), "00 00 14 00 02 02 01 AA"},
      {NewRemoveDeviceCommand(kId), "00 00 15 00 08 ID AA"},
      {NewBindDeviceCommand(kId), "00 00 18 00 08 ID AA"},
      {NewPassThroughCommand(kId, "\x80\x06"), "00 00 40 00 0A ID 80 06 AA"},
      {NewGetReportConfigCommand(co2, 5), "00 00 02 10 0E ID 02 0D 04 01 05 00 AA"},
      {NewSetReportConfigCommand(co2, configs),
       "00 00 03 10 1C ID 02 0D 04 02  00 00 39 0A 00 2C 01 01 02  01 00 10 01 00 02 00 AA"},
      {NewSetReportWhitelistCommand({0x115F, 0, 0xFF01}), "00 00 05 10 06 5F 11 00 00 01 FF AA"},
      {NewSetOnOffCommand(kId, 2, true), "00 00 01 20 0A ID 02 01 AA"},
      {NewSetLevelCommand(kId, 1, 128), "00 00 03 20 0C ID 01 80 00 00 AA"},
      {NewSetHueCommand(kId, 1, 239), "00 00 02 30 0C ID 01 EF 00 00 AA"},
  };
  for (const auto& [command, frame] : cases) {
    // Comparing dumps instead of raw strings makes a mismatch readable, and drops the extra spaces
    // that group the bytes in the table.
    EXPECT_EQ(DumpBytes(Marshal(command)), DumpBytes(BytesOf(frame))) << CommandName(command.code);
  }
}

TEST(FrameTest, RefusesWhatIsNotAWholeReply) {
  // The cases follow the order of the checks, and each one passes those before its own. 0x60 >> 5
  // is 3, one past the last frame type. 0x21 is a valid type with a reserved bit set. Code 0x4801
  // has category 4. The length 0A asks for 6 + 10 = 16 bytes where 12 are given. The last frame is
  // sound, so its error comes from decoding the empty payload.
  const struct {
    std::string bytes;
    const ErrorKind& error;
  } cases[] = {
      {"00 00 01 08 00", kErrFrameTooShort},
      {"60 00 01 08 00 AA", kErrInvalidFrameType},
      {"21 00 01 08 00 AA", kErrInvalidFrameHeader},
      {"00 00 01 48 00 AA", kErrInvalidCommand},
      {"00 00 01 08 0A 01 02 03 04 05 06 AA", kErrIncompletePayload},
      {"00 00 01 08 00 AB", kErrInvalidChecksum},
      {"00 00 01 00 00 AA", kErrNotResponse},
      {"00 00 01 08 00 AA", kErrPayloadTooShort},
  };
  for (const auto& [bytes, error] : cases) {
    EXPECT_TRUE(ParseReply(BytesOf(bytes), DeviceInfoLayout::kShort).Is(error)) << bytes;
  }
}

// Type byte 40 is a broadcast (0x40 >> 5 is 2) and the sequence is 07, neither of which matters to
// the decoding. Code 0x0801 loses its flag and becomes 0x0001.
TEST(FrameTest, TakesTheFirstFrameAndClearsItsReplyFlag) {
  const Reply reply =
      MUST(ParseReply(BytesOf("40 07 01 08 02 12 09 AA 00 00"), DeviceInfoLayout::kShort));
  EXPECT_EQ(reply.code, CommandCode::kAppVersion);
  // The header takes 5 bytes, the payload 2 and the end byte 1. The two zeros behind them are not
  // counted.
  EXPECT_EQ(reply.frame_size, 8U);
  EXPECT_EQ(std::get<zigbee::AppVersion>(reply.payload), (zigbee::AppVersion{0, 9, 1, 2}));
}

TEST(PayloadTest, DecodesTheRecordOfEachCommand) {
  using enum CommandCode;
  // Two-byte numbers are little-endian: 2B 1A is 0x1A2B, printed as 6699. A list that announces
  // two entries but holds one fails as a whole. A lone status byte stands in for the record when a
  // command is refused, so kDeviceInfo with 07 decodes to a status and not to an error.
  const struct {
    CommandCode code;
    std::string bytes;
    std::string_view expected;
  } cases[] = {
      {kNetworkInfo, "ID 02 01 2B 1A 0B FE",
       "{DeviceId:ID PermitJoin:true NetworkCreated:false DeviceType:Coordinator PanId:6699 "
       "Channel:11 RadioPower:254}"},
      {kDeviceList, "19 00 0A 00 01 02 61 62 ID",
       R"({Total:25 Cursor:10 Entries:[{Description:"ab" DeviceId:ID}]})"},
      {kDeviceList, "19 00 0A 00 02 02 61 62 ID", "payload too short"},
      {kGetReportWhitelist, "40 00 02 00 01 00 01 5F 11 00 00 01 FF",
       "{Total:2 Cursor:1 Entries:[115F/0000/FF01]}"},
      {kStatusReport, "ID 01 00 00 04  05 00 42 01 61  06 00 44 01 00 62  07 00 48  08 00 29 0C FF",
       "{DeviceId:ID Endpoint:1 ClusterId:Basic AttributeReports:["
       "{AttributeId:0005 Type:string AttributeData:[61]} "
       "{AttributeId:0006 Type:string16 AttributeData:[62]} "
       "{AttributeId:0007 Type:array AttributeData:[]} "
       "{AttributeId:0008 Type:int16 AttributeData:[0C FF]}]}"},
      {kStatusReport, "ID 01 02 04 02  00 00 29 0C FF  01 00 29 0C", "payload too short"},
      // A value longer than its type: the reader cannot tell which of its bytes are meant.
      {kStatusReport, "ID 01 02 04 01  00 00 29 0C FF 01",
       "device ID cluster 0402: report longer than its attribute values"},
      {kGetReportConfig, "ID 02 06 00 01 00 00 00 39 0A 00 3C 00 01 02",
       "{DeviceId:ID Endpoint:2 ClusterId:On/Off AttributeReportConfigs:[{AttributeId:0000 "
       "Type:single MinInterval:10 MaxInterval:60 ReportableChange:[01 02]}]}"},
      {kSetReportConfig, "ID 02 06 00 09 21 00",
       "{DeviceId:ID Endpoint:2 ClusterId:On/Off Status:Command failed AttributeId:0021}"},
      {kZclUplinkCommand, "ID 01 5F 11 00 05 01 15 00 5F 11",
       "{DeviceId:ID Endpoint:1 ClusterId:IAS Zone MfgCode:Lumi CommandId:1 "
       "CommandData:ZoneEnrollRequest{ZoneType:Contact switch ManufacturerId:Lumi}}"},
      {kZclUplinkCommand, "ID 01 00 00 06 00 0A",
       "unmarshalling zcl command: 0006/0A not supported"},
      {kZclUplinkCommand, "ID 01", "unmarshalling zcl command: payload too short"},
      {kGetLevel, "ID 01 7F", "{DeviceId:ID Endpoint:1 Value:127}"},
      {kSetSignalStrength, "00", "<nil>"},
      {kSetOnOff, "10", "{Status:10}"},
      {kDeviceInfo, "07", "{Status:Device not found}"},
      {kZclUplinkCommand, "FF", "{Status:Unspecified error}"},
  };
  for (const auto& [code, bytes, expected] : cases) EXPECT_EQ(Decode(code, bytes), expected);
}

TEST(PayloadTest, ReadsDeviceInformationInTheLayoutOfTheFirmware) {
  // Goes from firmware version to layout as the module does, so the cases also check at which
  // version the layout changes.
  const auto decode = [](const std::string& bytes, zigbee::AppVersion firmware) {
    return Decode(CommandCode::kDeviceInfo, bytes, DeviceInfoLayoutOf(firmware));
  };
  EXPECT_EQ(decode("ID 01 01 06 00", {0, 8, 15, 15}),
            "{DeviceType:Unknown Device DeviceId:ID Functions:[{Endpoint:1 ClusterId:On/Off}]}");
  // The same 12 bytes in the longer layout: four go to the fields before the ID and eight to the
  // ID, which leaves none for the count of functions.
  EXPECT_EQ(decode("ID 01 01 06 00", {0, 9}), "payload too short");
  EXPECT_EQ(decode("02 FF FF FF ID 01 01 06 00", {1, 0}),
            "{DeviceType:Router DeviceId:ID Functions:[{Endpoint:1 ClusterId:On/Off}]}");
  // The count says 3 but two functions follow. The device is still reported, with no functions at
  // all.
  EXPECT_EQ(decode("ID 03 01 06 00 01 08 00", {}),
            "{DeviceType:Unknown Device DeviceId:ID Functions:[]}");
}

}  // namespace
}  // namespace velmor::zigbee_v1
