#include "devices/serial/enocean/profiles/gp.h"

#include "base/bytes.h"
#include "devices/common/decoders/too_short.h"
#include "support/expect.h"

namespace velmor::gp {
namespace {

const std::string kTemperature = BytesFromDump("46 19 D8 13 C1");  // 16 bits, -40 to 60.
const std::string kHumidity = BytesFromDump("45 93 00 10 A2");     // 4 bits, 0 to 100.
const std::string kReserved = BytesFromDump("40 1E 00 10 A2");
const std::string kHeader = BytesFromDump("0C C5");

TEST(GpTest, AChannelScalesItsBits) {
  const ChannelDefinition channel = MUST(ChannelDefinition::Parse(kTemperature));
  EXPECT_EQ(channel.ToString(),
            "ChannelDefinition: [Type: Data, Signal: Temperature, Purpose: Current value, "
            "Resolution: 16 bit, Range: -40.00:60.00]");
  EXPECT_EQ(MUST(channel.ActualValue("\xFF\xFF", 0)), 59.99847412109375);
  EXPECT_EQ(ErrorText(channel.ActualValue("\xFF\xFF", 16)),
            "read data bits failed: buffer too short");
  EXPECT_TRUE(channel.ActualValue("\xFF", 0).Is(devices::kErrDataTooShort));

  const ChannelDefinition widest = MUST(ChannelDefinition::Parse(BytesFromDump("46 1C 80 90 19")));
  EXPECT_DOUBLE_EQ(MUST(widest.ActualValue(BytesFromDump("80 00 00 00"), 0)), -6.35);

  EXPECT_EQ(ErrorText(MUST(ChannelDefinition::Parse(kReserved)).ActualValue("ab", 0)),
            "inapplicable resolution");
  EXPECT_TRUE(ChannelDefinition::Parse("\x86\x01").Is(kErrNotSupported));
  EXPECT_TRUE(ChannelDefinition::Parse(kTemperature.substr(0, 4)).Is(devices::kErrDataTooShort));
}

TEST(GpTest, ARequestDescribesTheTelegramsThatFollow) {
  const TeachInRequest request = MUST(ParseRequest(kHeader + kTemperature + kReserved + kHumidity +
                                                   kTemperature + "\x86\x01" + kHumidity));
  EXPECT_TRUE(request.bidirectional);
  EXPECT_EQ(request.purpose, 1);

  const Profile& profile = request.profile;
  EXPECT_EQ(profile.manufacturer_id, 0x66);
  EXPECT_EQ(profile.Signature(), "Temperature+Reserved+RelativeHumidity+Temperature");
  EXPECT_EQ(profile.Values(BytesFromDump("80 00 4C 00 00")),
            (Object{{"Temperature1", 10.0}, {"RelativeHumidity", 25.0}, {"Temperature2", 35.0}}));
}

// A telegram shorter than its sender's channels is cut short: none of it is taken, where its first
// channels would pass for a whole reading of a sender with fewer.
TEST(GpTest, ATelegramShorterThanItsChannelsGivesNoValues) {
  const Profile profile =
      MUST(ParseRequest(kHeader + kTemperature + kReserved + kTemperature)).profile;
  EXPECT_EQ(profile.Values(BytesFromDump("80 00 C0 00")),
            (Object{{"Temperature1", 10.0}, {"Temperature2", 35.0}}));
  EXPECT_EQ(profile.Values(BytesFromDump("80 00 C0 00 FF")),
            (Object{{"Temperature1", 10.0}, {"Temperature2", 35.0}}));
  for (const std::string_view data : {"", "\x80", "\x80\x00", "\x80\x00\xC0"}) {
    EXPECT_EQ(profile.Values(data), std::nullopt) << data.size();
  }
  EXPECT_EQ(MUST(ParseRequest(kHeader + kReserved)).profile.Values("\x80\x00"), std::nullopt);
}

TEST(GpTest, ARequestOfTooManyChannelsIsRefused) {
  std::string channels;
  for (size_t count = 0; count < kMaxChannels; ++count) channels += kTemperature;
  EXPECT_EQ(MUST(ParseRequest(kHeader + channels)).profile.definitions.size(), kMaxChannels);
  EXPECT_EQ(ErrorText(ParseRequest(kHeader + channels + kHumidity)),
            "129 channels are described, at most 128 are taken");
}

TEST(GpTest, TheStoredFormIsStable) {
  EXPECT_EQ(Serialize(MUST(ParseRequest(kHeader + kTemperature)).profile), "AGZGGdgTwQ==");
  EXPECT_EQ(Serialize(MUST(Deserialize("AGZGGdgTwQA="))), "AGZGGdgTwQ==");
  EXPECT_EQ(ErrorText(Deserialize("AA==")), "invalid profile data");
  EXPECT_FALSE(Deserialize("AGY"));
}

}  // namespace
}  // namespace velmor::gp
