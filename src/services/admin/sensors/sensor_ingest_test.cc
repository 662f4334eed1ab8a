#include "services/admin/sensors/sensor_ingest.h"

#include <gmock/gmock.h>

#include "base/archive/deflate.h"
#include "support/expect.h"

namespace velmor::admin {
namespace {

using coordinator::SensorData;

std::string Gzip(std::string_view bytes) {
  StringWriter out;
  archive::GzipWriter gzip(out);
  MUST(gzip.Write(bytes));
  MUST(gzip.Close());
  return out.Text();
}

std::string Text(std::string_view text) {
  return std::string(1, static_cast<char>(0xA0 | text.size())) + std::string(text);
}

// One row of the MessagePack form, with the time as `time` (the 15 bytes of the extension).
std::string MessagePackRow(uint64_t row, std::string_view time) {
  std::string values = Text("hub") + std::string(1, static_cast<char>(row)) + Text("area") +
                       Text("layer") + Text("kind") + std::string(time) + Text("21.5") +
                       Text("double") + Text("d") + Text("v") + Text("p");
  return std::string(1, static_cast<char>(values.size())) + values;
}

// 2024-01-01T00:00:00.5Z as extension type 5, and as the standard type -1.
const std::string kTime("\xC7\x0C\x05\x00\x00\x00\x00\x65\x92\x00\x80\x1D\xCD\x65\x00", 15);
const std::string kStandardTime("\xC7\x0C\xFF\x00\x00\x00\x00\x65\x92\x00\x80\x1D\xCD\x65\x00", 15);

struct Outcome {
  Status opened;
  std::vector<SensorData> rows;
  Status failed;  // The first failure of Next().
};

Outcome ReadBody(std::string body, IngestForm form, bool gzip = false) {
  StringReader source(std::move(body));
  Outcome outcome;
  Result<std::unique_ptr<IngestBody>> opened = OpenIngestBody(source, form, gzip);
  if (!opened) {
    outcome.opened = opened.error();
    return outcome;
  }
  while (true) {
    Result<std::optional<SensorData>> row = (*opened)->Next();
    if (!row) {
      outcome.failed = row.error();
      return outcome;
    }
    if (!*row) return outcome;
    outcome.rows.push_back(**row);
  }
}

constexpr std::string_view kRow =
    R"({"hubId":"hub","rowId":7,"timestamp":"2024-01-01T09:00:00.5+09:00","data":"1"})";

TEST(SensorIngestTest, ChoosesTheFormByMediaType) {
  EXPECT_EQ(IngestFormOf("application/x-chunked-msgp-sensordata; charset=x"),
            IngestForm::kMessagePack);
  EXPECT_EQ(IngestFormOf("application/x-chunked-json-sensordata"), IngestForm::kChunkedJson);
  EXPECT_EQ(IngestFormOf(""), IngestForm::kPlainJson);
  EXPECT_EQ(IngestFormOf("application/json"), IngestForm::kPlainJson);
}

TEST(SensorIngestTest, ReadsThePlainForm) {
  const Outcome plain =
      ReadBody(Gzip(fmt::format("[{},{}]", kRow, kRow)), IngestForm::kPlainJson, true);
  ASSERT_OK(plain.opened);
  ASSERT_OK(plain.failed);
  ASSERT_EQ(plain.rows.size(), 2u);
  EXPECT_EQ(plain.rows[0].row_id, 7u);
  EXPECT_EQ(plain.rows[0].timestamp, Time::FromUnix(1704067200, 500'000'000));

  EXPECT_OK(ReadBody("", IngestForm::kPlainJson).opened);
  EXPECT_EQ(ErrorText(ReadBody("{}", IngestForm::kPlainJson).opened),
            "invalid request body. shoud be json array");
  // What is no JSON at all is told by the parser.
  EXPECT_EQ(ErrorText(ReadBody("xyz", IngestForm::kPlainJson).opened),
            "invalid character 'x' looking for beginning of value");
  EXPECT_EQ(ErrorText(ReadBody(fmt::format("[{} 1]", kRow), IngestForm::kPlainJson).failed),
            "invalid request body. shoud be json array close");
  EXPECT_FALSE(ReadBody("[1]", IngestForm::kPlainJson).failed);
  // The store numbers the rows, yet an "id" that is no unsigned 64-bit number still makes its row
  // one that does not decode, and so fails the batch.
  for (const std::string_view id : {"-1", "18446744073709551616", "1.5", "\"7\""}) {
    const std::string row = fmt::format(
        R"([{{"id":{},"hubId":"hub","rowId":1,"timestamp":"2024-01-01T00:00:00Z"}}])", id);
    EXPECT_THAT(ErrorText(ReadBody(row, IngestForm::kPlainJson).failed),
                testing::HasSubstr("into field id of type uint64"))
        << id;
  }
  EXPECT_OK(
      ReadBody(R"([{"id":18446744073709551615,"hubId":"hub","rowId":1}])", IngestForm::kPlainJson)
          .failed);
  EXPECT_FALSE(ReadBody("not gzip", IngestForm::kPlainJson, true).opened);
  // A row beyond the limit fails before it is held whole.
  const std::string huge = fmt::format(R"([{{"data":"{}"}}])", std::string(kMaxIngestRow, 'x'));
  EXPECT_TRUE(ReadBody(huge, IngestForm::kPlainJson).failed.Is(kErrTooLarge));
}

TEST(SensorIngestTest, RefusesTimesThatCannotBeStored) {
  // Late on the last day of 9999 behind UTC is the year 10000 in UTC; so is the largest second.
  const std::string late =
      R"({"hubId":"hub","rowId":3,"timestamp":"9999-12-31T23:30:00-01:00","data":"1"})";
  EXPECT_EQ(ErrorText(ReadBody(fmt::format("[{}]", late), IngestForm::kPlainJson).failed),
            "the time of row 3 lies outside the years 1 to 9999");
  const std::string chunked = late + "\n";
  EXPECT_FALSE(
      ReadBody(Gzip(fmt::format("1\n{}\n{}0\n", chunked.size(), chunked)), IngestForm::kChunkedJson)
          .failed);
  const std::string largest("\xC7\x0C\x05\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x00\x00\x00\x00", 15);
  EXPECT_FALSE(
      ReadBody(Gzip(std::string(1, '\0') + MessagePackRow(8, largest) + std::string(1, '\0')),
               IngestForm::kMessagePack)
          .failed);
}

TEST(SensorIngestTest, ReadsTheChunkedJsonFormAndItsFaults) {
  const std::string row = std::string(kRow) + "\n";
  const Outcome good =
      ReadBody(Gzip(fmt::format("1\n{}\n{}{}\n{}0\n", row.size(), row, row.size(), row)),
               IngestForm::kChunkedJson);
  ASSERT_OK(good.failed);
  EXPECT_EQ(good.rows.size(), 2u);

  const struct {
    std::string body;
    bool opens;
    std::string_view failure;
  } cases[] = {
      // A line end not counted in the length leaves an empty number line.
      {fmt::format("1\n{}\n{}\n0\n", kRow.size(), kRow), true, "invalid uint64 format"},
      {"1\r\n0\n", false, ""},
      {fmt::format("1\n{}\n{}", row.size() + 5, row), true, ""},
      {fmt::format("1\n{}\n", kMaxIngestRow + 1), true, ""},
      {fmt::format("1\n{}\n{}", row.size(), row), true, ""},  // No final 0.
  };
  for (const auto& [body, opens, failure] : cases) {
    const Outcome outcome = ReadBody(Gzip(body), IngestForm::kChunkedJson);
    EXPECT_EQ(static_cast<bool>(outcome.opened), opens) << body;
    if (!opens) continue;
    EXPECT_FALSE(outcome.failed) << body;
    if (!failure.empty()) {
      EXPECT_EQ(ErrorText(outcome.failed), failure) << body;
    }
  }
  // Content-Encoding does not matter: the chunked forms are always compressed, and the reply
  // names what is wrong with the compression.
  EXPECT_TRUE(ReadBody("1\n0\n", IngestForm::kChunkedJson).opened.Is(archive::kErrBadGzip));
  EXPECT_EQ(ErrorText(ReadBody(Gzip(std::string(30, '1') + "\n"), IngestForm::kChunkedJson).opened),
            "invalid uint64 format");
}

TEST(SensorIngestTest, ReadsTheMessagePackFormValueByValue) {
  // Signed forms of non-negative integers pass, and a wrong row length is no matter.
  std::string second = MessagePackRow(9, kTime);
  second[0] = 1;
  const Outcome good = ReadBody(
      Gzip(std::string("\xD0\x00", 2) + MessagePackRow(8, kTime) + second + std::string(1, '\0')),
      IngestForm::kMessagePack);
  ASSERT_OK(good.opened);
  ASSERT_OK(good.failed);
  ASSERT_EQ(good.rows.size(), 2u);
  EXPECT_EQ(good.rows[0].hub_id, "hub");
  EXPECT_EQ(good.rows[1].row_id, 9u);
  EXPECT_EQ(good.rows[0].timestamp, Time::FromUnix(1704067200, 500'000'000));
  EXPECT_EQ(good.rows[0].physical_device_id, "p");

  std::string binary_hub = MessagePackRow(8, kTime);
  binary_hub.replace(1, 1, "\xC4\x03");
  const struct {
    std::string body;
    bool opens;
  } cases[] = {
      {std::string(1, '\0') + MessagePackRow(8, kTime), true},  // Cut before the final 0.
      {std::string(1, '\0') + MessagePackRow(8, kStandardTime) + std::string(1, '\0'), true},
      {std::string(1, '\0') + binary_hub + std::string(1, '\0'), true},
      {std::string(1, '\0') + "\xFF", true},  // A negative length.
      {"\xA1x", false},                       // A text first.
  };
  for (const auto& [body, opens] : cases) {
    const Outcome outcome = ReadBody(Gzip(body), IngestForm::kMessagePack);
    EXPECT_EQ(static_cast<bool>(outcome.opened), opens);
    if (opens) {
      EXPECT_FALSE(outcome.failed);
    }
  }
}

}  // namespace
}  // namespace velmor::admin
