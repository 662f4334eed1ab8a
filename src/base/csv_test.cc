/*
 * Checks the reader on uneven and unusual input, and the writer by its exact output and by reading
 * that back.
 */
#include "base/csv.h"

#include "support/expect.h"

namespace velmor::csv {
namespace {

// Gathers the records up to the end; the first error is returned in place of those already read.
Result<std::vector<Record>> ReadRecords(std::string text, char delimiter = ',') {
  StringReader source(std::move(text));
  RecordReader reader(source, delimiter);
  std::vector<Record> records;
  while (const std::optional<Record> record = TRY(reader.Next())) records.push_back(*record);
  return records;
}

TEST(CsvTest, ReadsLeniently) {
  const struct {
    std::string text;
    std::vector<Record> expected;
  } cases[] = {
      {"", {}},
      {"a, b\r\n\n\r\n,\nc,d\r", {{"a", " b"}, {"", ""}, {"c", "d"}}},
      {"\"x,\r\n\ny\",\"say \"\"hi\"\"\"\n", {{"x,\n\ny", "say \"hi\""}}},
      {"5\" nail,\"a\"b\",\"\"", {{"5\" nail", "a\"b", ""}}},
      {"a,\"never closed\nb", {{"a", "never closed\nb"}}},
      {"a\rb", {{"a\rb"}}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(MUST(ReadRecords(text)), expected) << text;
}

TEST(CsvTest, SplitsAtAnotherDelimiter) {
  // Two blanks in a row enclose an empty field, and a comma is ordinary text once the delimiter is
  // another character.
  EXPECT_EQ(MUST(ReadRecords("0  person\n1 \"a b\" c,d\n", ' ')),
            (std::vector<Record>{{"0", "", "person"}, {"1", "a b", "c,d"}}));
  EXPECT_EQ(MUST(ReadRecords("a\tb\n", '\t')), (std::vector<Record>{{"a", "b"}}));
}

TEST(CsvTest, NamesTheLineOfAnUnevenRecord) {
  EXPECT_EQ(ErrorText(ReadRecords("a,\"b\nc\"\n\n1,2,3\n")),
            "record on line 4: wrong number of fields");
}

TEST(CsvTest, QuotesOnlyWhatNeedsIt) {
  // U+3000 is white space outside ASCII. `\.` is special only as a whole field, so `\.x` stays
  // bare.
  const Record record = {"", "a b ", " a", "\u3000a", "\\.", "\\.x", "x,y", "\"", "a\rb", "a\nb"};
  const std::string line = FormatRecord(record);
  EXPECT_EQ(line, ",a b ,\" a\",\"\u3000a\",\"\\.\",\\.x,\"x,y\",\"\"\"\",\"a\rb\",\"a\nb\"\n");
  EXPECT_EQ(MUST(ReadRecords(line)), std::vector<Record>{record});
}

}  // namespace
}  // namespace velmor::csv
