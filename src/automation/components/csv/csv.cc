#include "automation/components/csv/csv.h"

#include <memory>

#include "automation/components/files/interruptible_reader.h"
#include "automation/engine/contract/data_files.h"
#include "automation/tabular/columns.h"
#include "base/charset/charset.h"
#include "base/csv.h"
#include "base/embedded.h"
#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "value/convert.h"

namespace velmor {
EmbeddedFiles CsvFiles();
}

namespace velmor::action {
namespace {

constexpr size_t kFileBufferSize = 4096;

std::string ReadEncoding(const Properties& properties) {
  return properties.GetStringDefault("Encoding", "utf-8", ValidateRequired);
}

// Whether a required property, which must be `first` or `second`, is `first`.
Result<bool> IsFirstChoice(const Properties& properties, std::string_view name,
                           std::string_view first, std::string_view second) {
  return EqualsIgnoreCase(TRY(properties.GetStringRequired(name, InIgnoreCase({first, second}))),
                          first);
}

Result<std::string> ReadPath(const Helper& helper) {
  return helper.DataCanonicalPath(TRY(helper.GetProperties().GetStringRequired("Filename")));
}

// --- Reading ---

struct Excerpt {
  bool as_objects = false;
  int64_t start = 0;
  int64_t length = -1;  // Negative for all that follow.
};

Value MakeItem(csv::Record record, const std::optional<csv::Record>& header) {
  if (!header) return List(std::move_iterator(record.begin()), std::move_iterator(record.end()));

  Object item;
  for (size_t column = 0; column < record.size(); ++column) {
    item[(*header)[column]] = std::move(record[column]);
  }
  return item;
}

Outcome PostRecords(Helper& helper, Payload& input, Reader& text, Excerpt excerpt) {
  csv::RecordReader reader(text);
  std::optional<csv::Record> header;
  if (excerpt.as_objects) header = TRY(reader.Next(), "failed to read");

  for (int64_t line_number = 1; excerpt.length != 0; ++line_number) {
    TRY(helper.GetContext().Check());
    std::optional<csv::Record> record = TRY(reader.Next(), "failed to read");
    if (!record) break;
    if (line_number <= excerpt.start) continue;

    Payload output = NewPayload(MakeItem(std::move(*record), header));
    output.variables.Set("LineNumber", line_number);
    TRY(helper.PostPayload(std::move(output), input), "failed to post");
    if (excerpt.length > 0) --excerpt.length;
  }
  return std::nullopt;
}

Outcome CsvRead(Helper& helper, Payload& input) {
  const Properties& properties = helper.GetProperties();
  const bool from_file = TRY(IsFirstChoice(properties, "Input", "file", "payload"));
  Excerpt excerpt;
  excerpt.as_objects = TRY(IsFirstChoice(properties, "Output", "object", "array"));
  excerpt.start = properties.GetIntDefault("Start", 0);
  excerpt.length = properties.GetIntDefault("Length", -1);
  if (excerpt.length == 0) return std::nullopt;

  // A file may be a pipe or a device that is slow to give or never ends: it is read so that the
  // end of the run ends the read.
  std::optional<File> file;
  std::unique_ptr<Reader> source;
  if (from_file) {
    file = TRY(OpenWithoutWaiting(TRY(ReadPath(helper))), "failed to open");
    source = std::make_unique<InterruptibleReader>(helper.GetContext(), *file);
  } else {
    std::string content = TRY(val::CheckedBinary(input.GetPayload()), "failed to read");
    source = std::make_unique<StringReader>(std::move(content));
    if (!input.GetPayload().IsBytes()) return PostRecords(helper, input, *source, excerpt);
  }

  const std::unique_ptr<Reader> text =
      TRY(charset::NewReader(*source, ReadEncoding(properties)), "failed to NewReader");
  return PostRecords(helper, input, *text, excerpt);
}

// --- Writing ---

// Turns values into records, and collects these as encoded bytes.
class RecordEncoder {
 public:
  static Result<RecordEncoder> Create(const Properties& properties) {
    RecordEncoder encoder;
    encoder.output_keys_ = properties.GetStringDefault("OutputKeys");
    encoder.encoding_ = ReadEncoding(properties);
    TRY(charset::Encode("", encoder.encoding_), "failed to NewWriter");
    return encoder;
  }

  // The keys that "OutputKeys" names, or else those of `object`.
  Result<TextList> KeysFor(const Value& object) {
    if (output_keys_.empty()) {
      TextList keys;
      for (const auto& [key, member] : object.Members()) keys.push_back(key);
      return keys;
    }

    if (named_keys_.empty()) {
      named_keys_ = TRY(ParseCsvOutputKeys(output_keys_), "failed to parse OutputKeys");
      if (named_keys_.empty()) return Error("no keys").Wrap("failed to parse OutputKeys");
    }
    return named_keys_;
  }

  // A list gives a field for each element, an object one for each of `keys`, and anything else a
  // single field. An empty list or object gives no record.
  Status Add(const Value& item, const TextList& keys) {
    csv::Record record;
    if (item.IsList()) {
      for (const Value& element : item.Elements()) record.push_back(TRY(FieldText(element)));
    } else if (!item.IsObject()) {
      record.push_back(TRY(FieldText(item)));
    } else if (!item.Members().empty()) {
      for (const std::string& key : keys) record.push_back(TRY(FieldText(item[key])));
    }

    if (record.empty()) return {};

    // No encoding carries a shift state over a line's end, so each record can be encoded alone,
    // and one that fails leaves no part behind.
    bytes_ += TRY(charset::Encode(csv::FormatRecord(record), encoding_), "failed to write");
    return {};
  }

  size_t Size() const { return bytes_.size(); }
  std::string Take() { return std::exchange(bytes_, {}); }

  // A list or object that JSON cannot write fails the record, rather than leave an empty field.
  static Result<std::string> FieldText(const Value& value) {
    return TRY(val::CheckedString(value), "failed to write");
  }

 private:
  std::string output_keys_;
  TextList named_keys_;
  std::string encoding_;
  std::string bytes_;
};

// A pipe whose reader has stopped reading is waited for only while the run lasts.
Status WriteAndClose(File& file, std::string_view bytes, const Context& context) {
  TRY(file.Write(bytes, context), "failed to write");
  TRY(file.Close(), "failed to write");
  return {};
}

// The first object with members decides the columns, and is preceded by their names.
Result<std::string> EncodeTable(const Properties& properties, const List& items) {
  RecordEncoder encoder = TRY(RecordEncoder::Create(properties));
  TextList keys;
  for (const Value& item : items) {
    if (keys.empty() && !item.Members().empty()) {
      keys = TRY(encoder.KeysFor(item));
      TRY(encoder.Add(keys, {}));
    }
    TRY(encoder.Add(item, keys));
  }
  return encoder.Take();
}

// The file is opened last, so that data which cannot be encoded does not cost its old content.
Outcome CsvWrite(Helper& helper, Payload& input) {
  const Properties& properties = helper.GetProperties();
  const bool to_file = TRY(IsFirstChoice(properties, "Output", "file", "payload"));
  const std::string path = to_file ? TRY(ReadPath(helper)) : "";

  const Value& data = input.GetPayload();
  Value items = data;
  if (!data.IsList()) items = List{TRY(RecordEncoder::FieldText(data))};
  std::string table = TRY(EncodeTable(properties, items.Elements()));
  if (to_file) {
    // The table is charged to the disk's room before the old content goes, so that a table the
    // disk cannot take leaves the file as it was. A named pipe that no one reads fails at once.
    File file = TRY(File::OpenForWritingWithoutWaiting(path, kDataFileMode), "failed to open");
    if (TRY(file.Stat(), "failed to open").IsRegular()) {
      TRY(file.ChargeToDisk(table.size()), "failed to write");
      TRY(file.Truncate(0), "failed to write");
    }
    TRY(WriteAndClose(file, table, helper.GetContext()));
  }

  Payload output = NewPayload(to_file ? data : Blob{std::move(table)});
  output.variables.Set("Records", std::ssize(items.Elements()));
  return output;
}

Status AddRecord(RecordEncoder& encoder, const Value& data) {
  return encoder.Add(data, data.Members().empty() ? TextList() : TRY(encoder.KeysFor(data)));
}

// Writes and passes on `current`, whose record the encoder already holds, and the payloads after
// it, until the input ends, which leaves `current` empty, or the properties change. The file only
// ever gets whole records, so that writers who append to the same one do not cut into each other's.
Status WriteStream(Helper& helper, std::optional<Payload>& current, RecordEncoder& encoder,
                   File& file) {
  while (true) {
    const Value data = current->GetPayload();
    if (encoder.Size() >= kFileBufferSize) {
      TRY(file.Write(encoder.Take(), helper.GetContext()), "failed to write");
    }
    TRY(helper.PostPayload(NewPayload(data.IsNull() ? "" : data), *current),
        "failed to post payload");

    PulledPayload next = TRY(helper.PullPayload(), "failed to pull payload");
    current = std::move(next.payload);
    if (!current || next.properties_changed) return {};
    TRY(AddRecord(encoder, current->GetPayload()));
  }
}

Outcome CsvFileWrite(Helper& helper, Payload& input) {
  for (std::optional<Payload> current = input; current;) {
    const std::string path = TRY(ReadPath(helper));
    RecordEncoder encoder = TRY(RecordEncoder::Create(helper.GetProperties()));

    // The first record is made before the file is opened, so that a payload that cannot be written
    // does not cost the file its old content.
    TRY(AddRecord(encoder, current->GetPayload()));
    TRY(MakeFolders(FolderName(path)), "failed to mkdir");
    const bool append = helper.GetProperties().GetBoolDefault("Append", false);
    // A named pipe that no one reads fails here at once, where waiting for a reader would hold the
    // run's end and the program's stop.
    File file = TRY(File::CreateWithoutWaiting(path, append), "failed to open");
    // A stream has no end to reserve for: each flush of records is charged as it is written. A
    // pipe or a device takes no room.
    if (TRY(file.Stat(), "failed to open").IsRegular()) TRY(file.ChargeToDisk(), "failed to open");

    // Records that were passed on reach the file even when a later one fails.
    const Status written = WriteStream(helper, current, encoder, file);
    const Status closed = WriteAndClose(file, encoder.Take(), helper.GetContext());
    TRY(written);
    TRY(closed);
  }
  return std::nullopt;
}

}  // namespace

Family CsvFamily() {
  return {
      .kinds = {{"CSVRead", CsvRead}, {"CSVWrite", CsvWrite}, {"CSVFileWrite", CsvFileWrite}},
      .specification = CsvFiles().front().content,
  };
}

}  // namespace velmor::action
