#include "automation/components/csv/csv.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/stat.h>

#include "automation/engine/engine_testing.h"
#include "base/environment_testing.h"
#include "base/file.h"

namespace velmor::action {
namespace {

using testing::StartsWith;

class CsvKindsTest : public testing::Test {
 protected:
  Result<List> Read(Object properties, Value data) {
    properties.insert({{"Input", "Payload"}, {"Output", "Array"}});
    return engine_.RunStreamForVariables("CSVRead", std::move(properties), {std::move(data)});
  }

  static Value Line(int number, Value item) {
    return Object{{"LineNumber", number}, {"Payload", std::move(item)}};
  }

  std::string Content(std::string_view name) { return MUST(ReadFile(engine_.DataPath(name))); }

  TestEngine engine_{CsvFamily().kinds};
};

TEST_F(CsvKindsTest, ReadsListsObjectsAndExcerpts) {
  const std::string text = "a,b,a\n1,2,3\n4,5,6\n";
  EXPECT_EQ(
      MUST(Read({{"Output", "OBJECT"}}, text)),
      (List{Line(1, Object{{"a", "3"}, {"b", "2"}}), Line(2, Object{{"a", "6"}, {"b", "5"}})}));
  EXPECT_EQ(MUST(Read({{"Start", 1}, {"Length", 1}}, text + "uneven\n")),
            List{Line(2, List{"1", "2", "3"})});
  EXPECT_EQ(MUST(Read({{"Input", "File"}, {"Filename", "missing"}, {"Length", 0}}, text)), List());
  EXPECT_EQ(ErrorText(Read({}, text + "uneven\n")),
            "component: CSVRead: failed to read: record on line 4: wrong number of fields");
}

TEST_F(CsvKindsTest, DecodesFilesAndBytesButNotTexts) {
  ASSERT_OK(WriteFile(engine_.DataPath("in.csv"), "\xEF\xBB\xBF温度"));
  const List expected = {Line(1, List{"温度"})};
  EXPECT_EQ(MUST(Read({{"Input", "file"}, {"Filename", "in.csv"}}, "")), expected);
  EXPECT_EQ(MUST(Read({{"Encoding", "sjis"}}, Blob{"\x89\xB7\x93\x78"})), expected);
  EXPECT_EQ(MUST(Read({{"Encoding", "sjis"}}, "温度")), expected);
  EXPECT_THAT(ErrorText(Read({{"Encoding", "latin"}}, Blob{"a"})),
              StartsWith("component: CSVRead: failed to NewReader: unknown encoding"));
}

TEST_F(CsvKindsTest, WritesTables) {
  const List objects = {Object(), Object{{"b", 1}, {"a", "x,y"}}, Object{{"a", "z"}, {"c", 2}}};
  const struct {
    Object properties;
    Value data;
    std::string expected;
    int records;
  } cases[] = {
      {{}, objects, "a,b\n\"x,y\",1\nz,\n", 3},
      {{{"OutputKeys", "c, a"}}, objects, "c,a\n,\"x,y\"\n2,z\n", 3},
      {{}, List{List{true, nullptr, List{1}}, List(), 1.5}, "true,,[1]\n1.5\n", 3},
      {{}, Object{{"a", 1}}, "\"{\"\"a\"\":1}\"\n", 1},
      {{{"Encoding", "iso-2022-jp"}}, "温", "\x1B$B29\x1B(B\n", 1},
  };
  for (auto [properties, data, expected, records] : cases) {
    properties["Output"] = "Payload";
    EXPECT_EQ(MUST(engine_.RunStreamForVariables("CSVWrite", properties, {data})),
              (List{Object{{"Payload", Blob{expected}}, {"Records", records}}}));
  }
}

TEST_F(CsvKindsTest, AFailedTableLeavesTheFileAsItWas) {
  const auto write = [&](Object properties, Value data) {
    properties.insert({{"Output", "File"}, {"Filename", "out.csv"}});
    return engine_.Run("CSVWrite", std::move(properties), std::move(data));
  };
  EXPECT_EQ(MUST(write({}, "old")), Value("old"));

  EXPECT_EQ(ErrorText(write({{"OutputKeys", "  "}}, List{Object{{"a", 1}}})),
            "component: CSVWrite: failed to parse OutputKeys: no keys");
  EXPECT_THAT(ErrorText(write({{"Encoding", "latin"}}, "new")),
              StartsWith("component: CSVWrite: failed to NewWriter"));
  EXPECT_THAT(ErrorText(write({{"Encoding", "sjis"}}, "🙂")),
              StartsWith("component: CSVWrite: failed to write"));
  EXPECT_THAT(ErrorText(write({{"Filename", "no/folder.csv"}}, "new")),
              StartsWith("component: CSVWrite: failed to open"));
  EXPECT_EQ(Content("out.csv"), "old\n");
}

TEST_F(CsvKindsTest, WritesAStreamAndPassesItOn) {
  const List inputs = {Object{{"b", 1}, {"a", 2}}, Object{{"c", 3}}, List{"温", 4}};
  Object properties = {{"Filename", "new/log.csv"}, {"Encoding", "sjis"}};
  EXPECT_EQ(MUST(engine_.RunStream("CSVFileWrite", properties, inputs)), inputs);
  EXPECT_EQ(Content("new/log.csv"), "2,1\n3\n\x89\xB7,4\n");

  ASSERT_OK(engine_.Run("CSVFileWrite", properties, "replaced"));
  properties["Append"] = true;
  EXPECT_FALSE(engine_.RunStream("CSVFileWrite", properties, {"kept", "half 🙂"}));
  EXPECT_EQ(Content("new/log.csv"), "replaced\nkept\n");

  EXPECT_THAT(ErrorText(engine_.Run("CSVFileWrite", {{"Filename", "/dev/full"}}, "x")),
              StartsWith("component: CSVFileWrite: failed to write"));
}

// A pipe that no one writes to holds neither the run's end nor the program's stop.
TEST_F(CsvKindsTest, ReadingAPipeEndsWithTheRun) {
  ASSERT_EQ(::mkfifo(engine_.DataPath("pipe").c_str(), 0600), 0);
  const RunResponse response = engine_.RunAction(
      "Timeout: 20\nComponents: [{Kind: CSVRead, Properties: {Input: File, Output: Array, "
      "Filename: pipe}}]");
  EXPECT_THAT(ErrorText(DataOf(response)), testing::EndsWith("context deadline exceeded"));

  for (const char* kind : {"CSVFileWrite", "CSVWrite"}) {
    EXPECT_THAT(ErrorText(engine_.Run(kind, {{"Output", "File"}, {"Filename", "pipe"}}, "x")),
                StartsWith("component: " + std::string(kind) + ": failed to open"));
  }
}

// A pipe whose reader has stopped reading held the writer past the run's end and the program's
// stop.
TEST_F(CsvKindsTest, WritingToAStalledPipeEndsWithTheRun) {
  ASSERT_EQ(::mkfifo(engine_.DataPath("pipe").c_str(), 0600), 0);
  const int reader = ::open(engine_.DataPath("pipe").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  engine_.UseContext(Context().WithTimeout(100ms));
  const Value data = List{std::string(1 << 20, 'x')};
  for (const char* kind : {"CSVFileWrite", "CSVWrite"}) {
    EXPECT_THAT(ErrorText(engine_.Run(kind, {{"Output", "File"}, {"Filename", "pipe"}}, data)),
                testing::EndsWith("context deadline exceeded"))
        << kind;
  }
  ::close(reader);
}

// A table or a stream bigger than the disk's room fails before it fills the disk, and a table that
// does not fit leaves the file it would replace as it was.
TEST_F(CsvKindsTest, WritesNoMoreThanTheDiskHasRoomFor) {
  const ScopedEnvironment room("VELMOR_DISK_ROOM", "100000");
  const Value field(std::string(1000, 'x'));
  const Value big = List{List(200, field)};
  const Object table = {{"Output", "File"}, {"Filename", "out.csv"}};
  EXPECT_EQ(MUST(engine_.Run("CSVWrite", table, "old")), Value("old"));
  EXPECT_THAT(ErrorText(engine_.Run("CSVWrite", table, big)),
              testing::AllOf(StartsWith("component: CSVWrite: failed to write"),
                             testing::EndsWith("insufficient storage")));
  EXPECT_EQ(Content("out.csv"), "old\n");
  // What cannot be emptied is written all the same.
  EXPECT_EQ(MUST(engine_.Run("CSVWrite", {{"Output", "File"}, {"Filename", "/dev/null"}}, "x")),
            Value("x"));

  EXPECT_THAT(ErrorText(engine_.RunStream("CSVFileWrite", {{"Filename", "log.csv"}},
                                          List(200, List(20, field)))),
              testing::AllOf(StartsWith("component: CSVFileWrite: failed to write"),
                             testing::EndsWith("insufficient storage")));
  EXPECT_LE(Content("log.csv").size(), 100000);
}

}  // namespace
}  // namespace velmor::action
