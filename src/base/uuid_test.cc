/*
 * Checks the version and variant digits of new identifiers, the time at the front of a
 * time-ordered one, and which forms parsing takes or refuses.
 */
#include "base/uuid.h"

#include <gmock/gmock.h>

#include "support/expect.h"

namespace velmor {
namespace {

TEST(UuidTest, CarriesVersionAndVariant) {
  EXPECT_THAT(NewId(), testing::MatchesRegex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"));
  EXPECT_NE(NewId(), NewId());

  const std::chrono::system_clock::time_point time(0x017F22E279B0ms);
  EXPECT_THAT(Uuid::TimeOrdered(time).ToString(), testing::StartsWith("017f22e2-79b0-7"));
}

TEST(UuidTest, ParsesFourFormsAndNothingElse) {
  const std::string text = "919108f7-52d1-4320-9bac-f847db4148a8";
  for (const std::string& form : {text, "{" + text + "}", "URN:uuid:" + text,
                                  std::string("919108F752D143209BACF847DB4148A8")}) {
    EXPECT_EQ(MUST(Uuid::Parse(form)).ToString(), text);
  }
  // In turn: 37 characters, round brackets for braces, a digit that is not hexadecimal, 36
  // characters without hyphens, and no text.
  for (const std::string& form :
       {text + "0", "(" + text + ")", "9g" + text.substr(2), std::string(36, 'a'), std::string()}) {
    EXPECT_FALSE(Uuid::Parse(form)) << form;
  }
}

}  // namespace
}  // namespace velmor
