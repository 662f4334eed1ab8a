/*
 * Runs module ids, both telegram generations and the joining of chained messages against hex
 * dumps. The Chainer tests feed it telegrams that went through ParseErp2, so they rely on the long
 * form being read correctly, and they keep one Chainer and one test clock for all steps of a test.
 */
#include "devices/serial/enocean/protocol/telegram.h"

#include "base/bytes.h"
#include "base/clock_testing.h"
#include "devices/serial/enocean/protocol/chainer.h"
#include "support/expect.h"

namespace velmor::erp {
namespace {

Result<Erp2Telegram> Erp2(std::string_view dump) { return ParseErp2(BytesFromDump(dump)); }

TEST(ModuleIdTest, ReadsTextsOfTwoFourOrSixBytes) {
  // Leading zeros are dropped only down to a length of two, four or six bytes: the third row keeps
  // one zero byte to reach two, and the last keeps all six.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"00-00-01-80-2A-3F", "01 80 2A 3F"},
      {"0180-2a3f", "01 80 2A 3F"},
      {"00-00-00-00-00-34", "00 34"},
      {"01-00-00-00-12-34", "01 00 00 00 12 34"}};
  for (const auto& [text, dump] : cases) {
    EXPECT_EQ(DumpBytes(MUST(ModuleId::FromString(text)).bytes), dump);
  }
  for (const std::string_view text : {"01 80 2A", "ttyUSB0", "0102030405060708"}) {
    EXPECT_TRUE(ModuleId::FromString(text).Is(kErrInvalidLength)) << text;
  }
}

TEST(TelegramTest, RecognisesTeachInsAndTheirProfiles) {
  // In the A5 rows the last byte decides: bit 0x08 marks ordinary data, and bit 0x80 says that a
  // profile is given. In 08 28 the function is the upper six bits, 2, the type the next seven, 5.
  // The D4 rows carry the profile at the end in reverse order, so 41 14 D2 reads D2-14-41.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"A5 08 28 0B 80", "A5-02-05"},
      {"A5 08 28 0B 00", "no profile"},
      {"A5 08 28 0B 88", "not a teach-in message"},
      {"A5 08 28", "not a teach-in message"},
      {"D5 00", "D5-00-01"},
      {"D5 08", "not a teach-in message"},
      {"D5", "not a teach-in message"},
      {"D4 A0 FF 0B 00 41 14 D2", "D2-14-41"},
      {"D4 A0 FF 0B 00 41 14", "unable to parse EEP profile: data shorter than expected"},
      {"F6 00", "not a teach-in message"},
      {"B0 0C C5 46 19 D8 13 C1", "not a teach-in message"},
  };
  for (const auto& [dump, outcome] : cases) {
    // Each dump is only kind and data. The four address bytes and the status are appended to make
    // it a whole ERP1 telegram.
    const Message message =
        MUST(ParseErp1(BytesFromDump(dump) + BytesFromDump("01 80 2A 3F 00"))).message;
    const auto profile = message.TeachInProfile();
    // There are three outcomes: no teach-in at all, a teach-in with a profile, and a teach-in that
    // names none.
    const std::string told = !profile               ? profile.error().Text()
                             : profile->has_value() ? enocean::ProfileName(profile->value())
                                                    : "no profile";
    EXPECT_EQ(told, outcome) << dump;
    EXPECT_EQ(message.originator.ToString(), "00-00-01-80-2A-3F");
  }
}

TEST(TelegramTest, DecodesTheFormsOfErp2) {
  // The first three rows are short forms, the others have a header. 6C is 011 0 1100, six address
  // bytes and type 12, which has no row and gives kUnknown. A2 has address control 5, so all six
  // bytes after it are data.
  const struct {
    std::string_view dump;
    std::string_view originator;
    Rorg rorg;
    std::string_view data;
    std::string_view content;  // Without the long form's checksum.
  } cases[] = {
      {"AA", "00-00-00-00-00-AA", Rorg::kRepeatedSwitch, "", ""},
      {"AA BB 01", "00-00-00-00-AA-BB", Rorg::kRepeatedSwitch, "01", "01"},
      {"AA BB CC DD 01 02", "00-00-AA-BB-CC-DD", Rorg::kRepeatedSwitch, "01 02", "01 02"},
      {"01 AA BB CC 09 01 02", "00-00-00-AA-BB-CC", Rorg::kOneByte, "09 01 02", "09 01"},
      {"3F 77 07 AA BB CC DD 01", "00-00-AA-BB-CC-DD", Rorg::kGpCompleteData, "01", ""},
      {"6C AA BB CC DD EE FF", "AA-BB-CC-DD-EE-FF", Rorg::kUnknown, "", ""},
      {"A2 01 02 03 04 05 06", "", Rorg::kFourByte, "01 02 03 04 05 06", "01 02 03 04 05"},
  };
  for (const auto& row : cases) {
    const Erp2Telegram telegram = MUST(Erp2(row.dump));
    const Message& message = telegram.message;
    EXPECT_EQ(message.originator.ToString(), row.originator) << row.dump;
    EXPECT_EQ(message.rorg, row.rorg) << row.dump;
    EXPECT_EQ(DumpBytes(message.data), row.data) << row.dump;
    EXPECT_EQ(DumpBytes(ContentOf(telegram).data), row.content) << row.dump;
  }
}

TEST(TelegramTest, RefusesAHeaderThatAnnouncesMoreThanThereIs) {
  // The first header asks for 8 address bytes and has 6, the second for 6 and has 5. The third is
  // a chunk of index 0, which needs three bytes after 40 but has one.
  for (const std::string_view dump :
       {"42 01 02 03 04 05 06", "7F 00 07 01 02 03 04 05", "2F 03 01 02 03 04 40 00"}) {
    EXPECT_FALSE(Erp2(dump)) << dump;
  }
}

TEST(TelegramTest, WritesErp2AsItWasRead) {
  // None of these has an extended header, which would not be written back.
  for (const std::string_view dump :
       {"4F 06 01 02 03 04 05 06 07 08 FF E8", "22 01 02 03 04 00 00 80 08",
        "2F 03 01 02 03 04 40 00 05 B0 0C"}) {
    EXPECT_EQ(DumpBytes(MUST(MarshalErp2(MUST(Erp2(dump))))), dump);
  }
  EXPECT_EQ(ErrorText(MarshalErp2(MUST(Erp2("AA BB 01")))), "invalid control access value");
}

class ChainerTest : public testing::Test {
 protected:
  // The data of the message that a chunk completes, or why it does not.
  std::string Offer(std::string_view chunk, std::string_view sender = "01020304") {
    // 2F announces a four-byte originator and an extended type, and 03 makes it chained data. The
    // chunk text therefore begins with the sequence and index byte.
    const Result<Message> message =
        chainer_.ParseChainedMessage(MUST(Erp2(fmt::format("2F 03 {} {}", sender, chunk))));
    return message ? DumpBytes(message->data) : message.error().Text();
  }

  TestClock clock_;
  Chainer chainer_{clock_};
};

TEST_F(ChainerTest, JoinsChunksInAnyOrderAndDeliversEachMessageOnce) {
  EXPECT_EQ(Offer("40 0005 B0 01 02 03 EE"), "more chunks are expected to come");
  // A repeated first chunk neither counts towards the length nor replaces the earlier one: the
  // joined message still begins with 01 02 03.
  EXPECT_EQ(Offer("40 0005 B0 07 07 07 EE"), "more chunks are expected to come");
  // Chunks are kept apart by sender and by sequence code, so neither of the next two completes the
  // message begun above.
  EXPECT_EQ(Offer("41 08 08 EE", "0A0B0C0D"), "first chunk is missing");
  EXPECT_EQ(Offer("81 09 09 EE"), "first chunk is missing");
  EXPECT_EQ(Offer("41 04 05 EE"), "01 02 03 04 05");

  // After delivery the same sender and sequence code start from nothing. Here the later chunk
  // comes first and is held until chunk 0 tells the length: 3 + 2 bytes make the 5.
  EXPECT_EQ(Offer("41 14 15 EE"), "first chunk is missing");
  EXPECT_EQ(Offer("40 0005 B2 11 12 13 EE"), "11 12 13 14 15");
}

TEST_F(ChainerTest, ABrokenSequenceMakesWayAfterTwoSeconds) {
  Offer("40 0002 B0 01 EE");
  // One byte is held and two more arrive, 3 where chunk 0 announced 2.
  EXPECT_EQ(Offer("41 02 03 EE"), "more data than expected is received");

  // Just past two seconds, so the same sequence code can be used for a new message.
  clock_.Advance(2001ms);
  EXPECT_EQ(Offer("40 0002 B0 11 EE"), "more chunks are expected to come");
  EXPECT_EQ(Offer("41 12 EE"), "11 12");
}

}  // namespace
}  // namespace velmor::erp
