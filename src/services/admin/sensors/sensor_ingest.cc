/*
 * Turns a request body into sensor rows that the caller pulls one at a time. IngestFormOf() picks
 * a form from the Content-Type, OpenIngestBody() builds the reader for it and consumes what
 * precedes the first row, and each Next() then decodes one row until it gives nullopt. The three
 * readers differ in framing but share the same path: bytes come through a Decompressed, and a
 * decoded row leaves through Checked(). The chunked readers don't remember a failure, so a caller
 * must stop at the first one, since the stream may then stand in the middle of a row.
 */
#include "services/admin/sensors/sensor_ingest.h"

#include "base/archive/deflate.h"
#include "base/numbers.h"
#include "base/text.h"
#include "base/time_layout.h"
#include "net/http/media_type.h"
#include "value/json_stream.h"
#include "value/msgpack.h"

namespace velmor::admin {
namespace {

using coordinator::SensorData;

constexpr size_t kJsonBuffer = 10240;
constexpr size_t kMessagePackBuffer = 1 << 20;
// A decimal 64-bit number and its line feed.
constexpr size_t kMaxNumberLine = 21;
// What one value of a row may take up beside the bytes of its text.
constexpr size_t kValueOverhead = 256;

// A row whose time lies beyond the years that a stored time can hold would be read back as another
// time, or as none.
Result<std::optional<SensorData>> Checked(SensorData row) {
  // The year is judged in UTC: 9999-12-31T23:30:00-01:00 is already half past midnight in the year
  // 10000, and is refused.
  if (!IsInFourDigitYears(row.timestamp)) {
    return Errorf("the time of row {} lies outside the years 1 to 9999", row.row_id);
  }
  return std::make_optional(std::move(row));
}

// Gunzips `source` when asked to, and buffers what comes out.
class Decompressed {
 public:
  Decompressed(Reader& source, bool gzip, size_t buffer)
      : gunzip_(gzip ? std::make_unique<archive::GzipReader>(source) : nullptr),
        buffered_(gzip ? static_cast<Reader&>(*gunzip_) : source, buffer) {}

  BufferedReader& Buffered() { return buffered_; }

 private:
  // Must stay declared before buffered_, whose initializer dereferences it. Null when the source
  // is read as it comes.
  std::unique_ptr<archive::GzipReader> gunzip_;
  BufferedReader buffered_;
};

class PlainJsonBody : public IngestBody {
 public:
  // rows_ reads from the buffer inside input_, so input_ has to be declared, and thus built,
  // first.
  PlainJsonBody(Reader& source, bool gzip)
      : input_(source, gzip, kJsonBuffer), rows_(input_.Buffered(), kMaxIngestRow) {}

  Status Open() {
    const Status opened = rows_.Open();
    // With ended_ set, Next() answers at once and never asks rows_ for an element of an array that
    // was not opened.
    if (opened.Is(json::kErrEmpty)) {
      ended_ = true;
      return {};
    }
    if (opened.Is(json::kErrNotArray)) return Error("invalid request body. shoud be json array");
    return opened;
  }

  Result<std::optional<SensorData>> Next() override {
    if (ended_) return std::nullopt;
    const Result<std::optional<std::string_view>> element = rows_.Next();
    if (element.Is(json::kErrArrayNotClosed)) {
      return Error("invalid request body. shoud be json array close");
    }
    if (!TRY(element)) return std::nullopt;
    // Only objects count as rows, so "[1]" fails here with the same message as an array that is
    // not closed.
    if (!(*element)->starts_with('{')) {
      return Error("invalid request body. shoud be json array close");
    }
    return Checked(TRY(json::Decode<SensorData>(**element)));
  }

 private:
  Decompressed input_;
  json::ArrayReader rows_;
  bool ended_ = false;
};

// A decimal number alone on its line, as the chunked JSON form frames its rows.
Result<uint64_t> ReadNumberLine(BufferedReader& input) {
  Result<std::string> read = input.ReadLine(kMaxNumberLine);
  // Too long for any number; what the stream itself says, a bad gzip header say, goes as it is.
  if (read.Is(kErrTooLarge)) return Error("invalid uint64 format");
  std::string line = TRY(std::move(read));
  // Nothing was left to read. The next check catches a line cut short, so that "12" out of "123\n"
  // is not taken for the number 12.
  if (line.empty()) return kErrUnexpectedEnd;
  if (!line.ends_with('\n')) return kErrUnexpectedEnd;
  line.pop_back();
  if (line.empty()) return Error("invalid uint64 format");
  return ParseUnsigned(line, UINT64_MAX);
}

class ChunkedJsonBody : public IngestBody {
 public:
  explicit ChunkedJsonBody(Reader& source) : input_(source, true, kJsonBuffer) {}

  Status Open() {
    // The leading number has to parse, but its value is not used.
    TRY(ReadNumberLine(input_.Buffered()));
    return {};
  }

  Result<std::optional<SensorData>> Next() override {
    if (ended_) return std::nullopt;
    // After Open() has taken the "1" of "1\n3\n{}\n0\n", this reads 3, the row is "{}" with its
    // line feed, and the next call reads 0 and ends. The length must count that line feed.
    const uint64_t length = TRY(ReadNumberLine(input_.Buffered()));
    if (length == 0) {
      ended_ = true;
      return std::nullopt;
    }
    if (length > kMaxIngestRow) {
      return Errorf("row of {} bytes is longer than {} bytes", length, kMaxIngestRow);
    }
    const std::string row = TRY(ReadExactly(input_.Buffered(), length));
    return Checked(TRY(json::Decode<SensorData>(row)));
  }

 private:
  Decompressed input_;
  bool ended_ = false;
};

// Accepts a non-negative number in a signed encoding too: the bytes D0 05 give 5, while FF, which
// is -1, is refused.
Result<uint64_t> AsUnsigned(const Value& value) {
  if (const uint64_t* number = value.IfUint()) return *number;
  if (const int64_t* number = value.IfInt()) {
    if (*number >= 0) return static_cast<uint64_t>(*number);
    return Errorf("msgpack: negative integer {} where an unsigned one is due", *number);
  }
  return Errorf("msgpack: {} where an unsigned integer is due", value.TypeName());
}

class MessagePackBody : public IngestBody {
 public:
  explicit MessagePackBody(Reader& source) : input_(source, true, kMessagePackBuffer) {}

  Status Open() {
    TRY(ReadUnsigned());
    return {};
  }

  Result<std::optional<SensorData>> Next() override {
    if (ended_) return std::nullopt;
    // The writer counts the bytes of the row; only 0, which ends the rows, matters here.
    if (TRY(ReadUnsigned()) == 0) {
      ended_ = true;
      return std::nullopt;
    }
    // Values carry no names, so these reads must keep the order of the wire. One value too many or
    // too few shifts all that follow, as the row's length is not used to find the next row.
    SensorData row;
    row.hub_id = TRY(ReadText());
    row.row_id = TRY(ReadUnsigned());
    row.area_id = TRY(ReadText());
    row.layer_id = TRY(ReadText());
    row.kind_id = TRY(ReadText());
    // A time in extension type 5 is accepted; one in the standard type -1 fails the row.
    const Value time = TRY(ReadValue());
    const Time* timestamp = time.IfTime();
    if (timestamp == nullptr) return Errorf("msgpack: {} where a time is due", time.TypeName());
    row.timestamp = timestamp->Utc();
    row.data = TRY(ReadText());
    row.data_type = TRY(ReadText());
    row.data_id = TRY(ReadText());
    row.virtual_device_id = TRY(ReadText());
    row.physical_device_id = TRY(ReadText());
    return Checked(std::move(row));
  }

 private:
  Result<Value> ReadValue() {
    // Each value gets a fresh budget of 1048576 + 256 bytes, so the limit holds for a single value
    // and not for the sum of a row.
    msgpack::Budget budget(kMaxIngestRow + kValueOverhead);
    return msgpack::Read(input_.Buffered(), budget);
  }
  Result<uint64_t> ReadUnsigned() { return AsUnsigned(TRY(ReadValue())); }
  Result<std::string> ReadText() {
    const Value value = TRY(ReadValue());
    const std::string* text = value.IfText();
    if (text == nullptr) return Errorf("msgpack: {} where a str is due", value.TypeName());
    return *text;
  }

  Decompressed input_;
  bool ended_ = false;
};

// Open() is not part of IngestBody, so it is called here while the concrete type is known. If it
// fails, the body is destroyed and only the error is returned. The final move passes on the
// pointer alone, so references between the body's members stay valid.
template <typename Body, typename... Arguments>
Result<std::unique_ptr<IngestBody>> Opened(Arguments&&... arguments) {
  auto body = std::make_unique<Body>(std::forward<Arguments>(arguments)...);
  TRY(body->Open());
  return std::unique_ptr<IngestBody>(std::move(body));
}

}  // namespace

IngestForm IngestFormOf(std::string_view content_type) {
  const Result<http::MediaType> parsed = http::MediaType::Parse(content_type);
  // When the header does not parse, the text before the first ';' is trimmed and lowercased
  // instead, so malformed parameters alone do not turn a chunked body into the plain form.
  const std::string media =
      parsed ? parsed->type : AsciiLower(TrimSpace(content_type.substr(0, content_type.find(';'))));
  if (media == kChunkedJsonType) return IngestForm::kChunkedJson;
  if (media == kChunkedMessagePackType) return IngestForm::kMessagePack;
  return IngestForm::kPlainJson;
}

Result<std::unique_ptr<IngestBody>> OpenIngestBody(Reader& body, IngestForm form, bool gzip) {
  switch (form) {
    case IngestForm::kChunkedJson:
      return Opened<ChunkedJsonBody>(body);
    case IngestForm::kMessagePack:
      return Opened<MessagePackBody>(body);
    case IngestForm::kPlainJson:
      break;
  }
  return Opened<PlainJsonBody>(body, gzip);
}

}  // namespace velmor::admin
