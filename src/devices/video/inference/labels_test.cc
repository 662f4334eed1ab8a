#include "devices/video/inference/labels.h"

#include "support/expect.h"

namespace velmor::inference {
namespace {

TEST(LabelsTest, FindsOutTheLayoutOfTheFile) {
  const struct {
    std::string_view text;
    IndexLabels labels;
  } cases[] = {
      {"", {}},
      {"0,person\n1,bicycle\n", {{0, "person"}, {1, "bicycle"}}},
      {"id,name\r\n0,person\r\n", {{0, "person"}}},
      {"person\nbicycle\n", {{0, "person"}, {1, "bicycle"}}},
      {"person\n\nbicycle", {{0, "person"}, {1, ""}, {2, "bicycle"}}},
      {"0  person\n1  car\n", {{0, ""}, {1, ""}}},
      {"1, person\n", {{1, " person"}}},
      {"5,cat\n5,dog\n", {{5, "dog"}}},
      {"1;one\n-1;none\n+2;two\n", {{1, "one"}, {-1, "none"}, {2, "two"}}},
      {"7|seven|extra\n", {{7, "seven"}}},
      // One line of digits and a blank among plain labels is enough to make them rows.
      {"cat food\n24 hours\n", {{24, "hours"}}},
  };
  for (const auto& [text, labels] : cases) EXPECT_EQ(MUST(ParseIndexLabels(text)), labels) << text;
}

TEST(LabelsTest, OnlyTheFirstFifteenLinesAreSniffed) {
  std::string text;
  for (int i = 0; i < 14; ++i) text += "label\n";
  EXPECT_EQ(ErrorText(ParseIndexLabels(text + "15 more\n")),
            "parse labels: read csv records: record on line 15: wrong number of fields");
  EXPECT_EQ(MUST(ParseIndexLabels(text + "label\n16 more\n")).size(), 16);
}

TEST(LabelsTest, ExplainsWhatItCannotRead) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"0 person\n1 traffic light\n",
       "parse labels: read csv records: record on line 2: wrong number of fields"},
      {"0,person\nx,car\n", "parse labels: parse csv row: parsing \"x\": invalid syntax"},
      {"99999999999,huge\n",
       "parse labels: parse csv row: parsing \"99999999999\": value out of range"},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(ErrorText(ParseIndexLabels(text)), error);
  EXPECT_EQ(ErrorText(ParseIndexLabels(std::string(70000, 'a'))),
            "parse labels: scan text: line longer than 64 KiB");
}

// Each label costs some eighty bytes held for as long as its model is loaded, which a file of
// short lines multiplies: 4 MiB of two-byte lines took the video manager from 35 MB to 194 MB.
TEST(LabelsTest, RefusesMoreLabelsThanAnyModelHas) {
  for (const std::string_view line : {"a\n", "7,a\n"}) {
    std::string text;
    for (size_t i = 0; i < kMostLabels; ++i) {
      text += line.starts_with('7') ? std::to_string(i) + ",a\n" : std::string(line);
    }
    EXPECT_EQ(MUST(ParseIndexLabels(text)).size(), kMostLabels) << line;
    EXPECT_EQ(ErrorText(ParseIndexLabels(text + (line.starts_with('7') ? "-1,b\n" : "b\n"))),
              fmt::format("parse labels: more than {} labels", kMostLabels))
        << line;
  }
}

}  // namespace
}  // namespace velmor::inference
