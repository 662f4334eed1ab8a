/*
 * Writes records as CSV lines and reads them back. The reader holds one line at a time in `line_`,
 * and `rest_` is the cursor into it that the field readers move forward. A quoted field may run
 * past the line, and then loads the next one itself.
 */
#include "base/csv.h"

#include <algorithm>
#include <utility>

#include "base/text.h"
#include "base/utf8.h"

namespace velmor::csv {
namespace {

bool NeedsQuotes(std::string_view field) {
  return field == "\\." || field.find_first_of(",\"\r\n") != std::string_view::npos ||
         utf8::IsSpace(utf8::DecodeFirst(field).code);
}

}  // namespace

std::string FormatRecord(std::span<const std::string> fields) {
  std::string line;
  std::string_view separator;
  for (const std::string& field : fields) {
    line += std::exchange(separator, ",");
    line += NeedsQuotes(field) ? '"' + ReplaceAll(field, "\"", "\"\"") + '"' : field;
  }
  return line + '\n';
}

Result<std::optional<Record>> RecordReader::Next() {
  do {
    TRY(ReadLine());
    // A line without even a line feed means the end of the text.
    if (rest_.empty()) return std::optional<Record>();
  } while (rest_ == "\n");

  // Kept now, since a quoted field with line breaks moves `line_number_` on.
  const size_t first_line = line_number_;
  Record record;
  record.reserve(field_count_);
  do {
    record.push_back(ConsumePrefix(rest_, "\"") ? TRY(ReadQuotedField()) : ReadBareField());
  } while (ConsumePrefix(rest_, std::string_view(&delimiter_, 1)));

  // Zero can stand for "not known yet" because a record has at least one field.
  if (field_count_ == 0) field_count_ = record.size();
  if (record.size() != field_count_) {
    return Errorf("record on line {}: wrong number of fields", first_line);
  }
  return std::make_optional(std::move(record));
}

Status RecordReader::ReadLine() {
  line_ = TRY(source_.ReadLine());
  ++line_number_;
  if (line_.ends_with("\r\n")) {
    // Only the CR goes; the line feed stays, as it ends the last field and tells an empty line
    // from the end.
    line_.erase(line_.size() - 2, 1);
  } else if (line_.ends_with('\r')) {
    line_.pop_back();
  }
  rest_ = line_;
  return {};
}

std::string RecordReader::ReadBareField() {
  const char ends[] = {delimiter_, '\n'};
  const size_t end = std::min(rest_.find_first_of(std::string_view(ends, 2)), rest_.size());
  std::string field(rest_.substr(0, end));
  rest_.remove_prefix(end);
  return field;
}

// The end of the text closes a field that is still open.
Result<std::string> RecordReader::ReadQuotedField() {
  std::string field;
  while (!rest_.empty()) {
    const Halves halves = Cut(rest_, "\"");
    // Copied before ReadLine replaces `line_`, into which `halves` points.
    field += halves.before;
    if (!halves.found) {
      TRY(ReadLine());
      continue;
    }

    rest_ = halves.after;
    if (rest_.empty() || rest_ == "\n" || rest_.starts_with(delimiter_)) break;
    // A doubled quote loses its second half here and a stray one has none, so both add one quote:
    // `"a"b"` gives `a"b`.
    ConsumePrefix(rest_, "\"");
    field += '"';
  }
  return field;
}

}  // namespace velmor::csv
