#include "devices/serial/family/action.h"

#include <limits>

#include "support/expect.h"

namespace velmor::serial {
namespace {

Args With(Value value) { return Args(Object{{"Argument", std::move(value)}}); }

TEST(ArgsTest, ReadsFlagsAndIntegersFromLooseTypes) {
  constexpr auto kNone = std::nullopt;
  const struct {
    Value value;
    std::optional<bool> flag;
    std::optional<int64_t> integer;
  } cases[] = {{"TRUE", true, kNone}, {"0", false, 0},
               {"42", kNone, 42},     {"4.2", kNone, kNone},
               {"yes", kNone, kNone}, {true, true, 1},
               {2, true, 2},          {0.9, false, 0},
               {-2.9, false, -2},     {1e30, false, std::numeric_limits<int64_t>::min()},
               {{}, kNone, kNone},    {List{}, kNone, kNone}};
  for (const auto& [value, flag, integer] : cases) {
    EXPECT_EQ(With(value).GetBool("Argument"), flag) << NaturalText(value);
    EXPECT_EQ(With(value).GetInt("Argument"), integer) << NaturalText(value);
  }
  EXPECT_EQ(With(1).GetInt("argument"), kNone);
}

TEST(ArgsTest, ReadsBytesFromBase64) {
  EXPECT_EQ(With("AQID").GetByteArray("Argument"), "\1\2\3");
  EXPECT_EQ(With({}).GetByteArray("Argument"), "");
  EXPECT_EQ(With("!!").GetByteArray("Argument"), std::nullopt);
  EXPECT_EQ(Args().GetByteArray("Argument"), std::nullopt);

  using Arrays = std::vector<std::string>;
  EXPECT_EQ(With(List{"AQID", 5, "!!", Blob{"raw"}}).GetByteArrays("Argument"),
            (Arrays{"\1\2\3", "raw"}));
  EXPECT_EQ(With("AQID").GetByteArrays("Argument"), Arrays());
  EXPECT_EQ(Args().GetByteArrays("Argument"), std::nullopt);
}

}  // namespace
}  // namespace velmor::serial
