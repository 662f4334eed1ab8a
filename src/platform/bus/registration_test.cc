/*
 * Checks the matching of requests and the parsing of headers. The helper sends conditions through
 * RegistrationHeaders and ParseRegistrations before it asks Accepts, so the comparison cases also
 * cover encoding and decoding.
 */
#include "platform/bus/registration.h"

#include <limits>

#include "support/expect.h"
#include "value/json.h"

namespace velmor::bus {
namespace {

bool Accepts(Conditions conditions, const Value& actual) {
  const Value headers =
      RegistrationHeaders({{Interest::kHandler, "1", "/t", std::move(conditions)}});
  return MUST(ParseRegistrations(headers)).at(0).Accepts(Object{{"v", actual}});
}

// -1 meets the largest uint64_t, since both have the same 64 bits as an int64_t. 1e300 has no
// integer form and so does not meet 0. Booleans and nulls do not even match themselves.
TEST(RegistrationTest, ComparesDeclaredValues) {
  const struct {
    Value declared, actual;
    bool expected;
  } cases[] = {
      {3, 3U, true},           {3, 3.9, true},
      {3, 4, false},           {3, "3", false},
      {3.0, 3, true},          {3.0, 3.9, false},
      {1.5F, 1.5, true},       {-1, std::numeric_limits<uint64_t>::max(), true},
      {0, 1e300, false},       {"POST", "POST", true},
      {"POST", "post", false}, {"POST", Blob{"POST"}, false},
      {true, true, false},     {nullptr, nullptr, false},
  };
  for (const auto& [declared, actual, expected] : cases) {
    EXPECT_EQ(Accepts({.values = {{"v", declared}}}, actual), expected)
        << NaturalText(declared) << " and " << NaturalText(actual);
  }
}

// The 1 inside "a1b" is enough, while the number 1 fails because only texts are searched.
TEST(RegistrationTest, SearchesTextsForDeclaredExpressions) {
  const Conditions digits{.expressions = {{"v", "[0-9]+"}}};
  EXPECT_TRUE(Accepts(digits, "a1b"));
  EXPECT_FALSE(Accepts(digits, "ab"));
  EXPECT_FALSE(Accepts(digits, 1));
}

// The errors show the order of the checks: topic present, then id, then the topic's pattern, so
// "a//b" with a numeric id reports the id. A text in place of a list counts as empty, and a
// subscription's expression "(" passes unread.
TEST(RegistrationTest, OneBadItemFailsThemAll) {
  const struct {
    std::string_view headers, error;
  } cases[] = {
      {R"({"S": [{"T": "a", "I": "1"}, {"I": "2"}]})", "no topic"},
      {R"({"S": [7]})", "no topic"},
      {R"({"H": [{"T": "a//b", "I": 1}]})", "no id"},
      {R"({"H": [{"T": "a", "I": "1", "V": {"R": {"v": 1}}}]})",
       "failed to regexp.Compile: not a text"},
      {R"({"S": [{"T": "a", "I": "1", "V": {"R": {"v": "("}}}]})", ""},
      {R"({"S": "text", "H": [{"T": "a//b", "I": "1"}]})", "double slash"},
  };
  for (const auto& [headers, error] : cases) {
    EXPECT_EQ(ErrorText(ParseRegistrations(MUST(json::Parse(headers)))), error) << headers;
  }
}

}  // namespace
}  // namespace velmor::bus
