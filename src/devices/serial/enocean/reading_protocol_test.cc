/*
 * Exercises the protocol through its public parts only: kinds are registered and matched through
 * the validator, and events are decoded through the convert function. Neither test sets a generic
 * profile, so conversion is covered for EEP alone.
 */
#include "devices/serial/enocean/reading_protocol.h"

#include <gmock/gmock.h>

#include "base/bytes.h"

namespace velmor::enocean {
namespace {

using testing::ElementsAre;

// The parameters put the type first, while the struct takes the profile first.
serial::EnOceanData Event(std::string type, std::string profile, std::string_view dump = "") {
  return {std::move(profile), std::move(type), {}, BytesFromDump(dump)};
}

TEST(ReadingProtocolTest, MatchesByNumberOrBySignature) {
  // "lower case" lands under "d2-32", which no event below asks for. "no function" is not
  // registered at all, nor is "one maker", whose 000B is a real number. The 0x0B of "any" does not
  // parse, counts as 0 and so keeps that kind.
  const std::pair<std::string, std::vector<serial::Validation>> kinds[] = {
      {"type", {{"Profile", "eep"}, {"RORG", "D2"}, {"func", "32"}, {"type", "00"}}},
      {"function", {{"profile", "EEP"}, {"rorg", "D2"}, {"func", "32"}, {"manufacturer", "0"}}},
      {"lower case", {{"profile", "EEP"}, {"rorg", "d2"}, {"func", "32"}}},
      {"no function", {{"profile", "EEP"}, {"rorg", "D2"}}},
      {"one maker", {{"profile", "GP"}, {"channel", "any"}, {"manufacturer", "000B"}}},
      {"signature", {{"profile", "GP"}, {"channel", "power+POWER"}}},
      {"any", {{"profile", "GP"}, {"channel", "Any"}, {"manufacturer", "0x0B"}}},
  };
  const std::unique_ptr<serial::Validator> validator = ReadingProtocol().validator;
  for (const auto& [kind_id, validations] : kinds) {
    validator->RegisterDataPackageSpec(kind_id, {validations, {}, {}});
  }

  // The order is that of the lookup and not of registration, where "type" came first.
  EXPECT_THAT(validator->Validate(Event("EEP", "D2-32-00")), ElementsAre("function", "type"));
  EXPECT_THAT(validator->Validate(Event("EEP", "D2-32-02")), ElementsAre("function"));
  EXPECT_THAT(validator->Validate(Event("EEP", "D2-32")), ElementsAre());
  EXPECT_THAT(validator->Validate(Event("GP", "Power+Power")), ElementsAre("any", "signature"));
  EXPECT_THAT(validator->Validate(serial::OmronData{}), ElementsAre());
}

TEST(ReadingProtocolTest, GivesWhatTheOutputNames) {
  const auto convert = [](std::string returned, std::string_view dump) {
    serial::DataPackageSpec spec;
    spec.output.returned = std::move(returned);
    return ReadingProtocol().convert(Event("EEP", "A5-02-05", dump), spec);
  };

  // One name gives the bare value; several give an object, with the names spelled as asked and
  // without those the profile lacks. The third byte, 00, is the warm end of the scale, 40 degrees.
  EXPECT_EQ(convert("temperature", "00000008"), Value(40.0));
  EXPECT_EQ(convert("Temperature,humidity", "00000008"), Value(Object{{"Temperature", 40.0}}));
  EXPECT_EQ(convert("", "00000008"), std::nullopt);
  EXPECT_EQ(convert("temperature", "00"), std::nullopt);
}

}  // namespace
}  // namespace velmor::enocean
