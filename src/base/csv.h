// Comma-separated values, in UTF-8.

#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "base/result.h"

namespace velmor::csv {

using Record = std::vector<std::string>;

// One record with its line feed. A field is quoted when it holds a comma, a quote or a line break,
// begins with white space, or is `\.`, at which PostgreSQL would stop an import.
std::string FormatRecord(std::span<const std::string> fields);

// Reads leniently: a quote that neither opens nor closes a field is an ordinary character, and so
// is a leading blank. Empty lines are skipped, and CR LF counts as LF, inside quotes too.
class RecordReader {
 public:
  // `source` must outlive the reader. Fields end at `delimiter`, which is not a quote or a
  // line break.
  explicit RecordReader(Reader& source, char delimiter = ',')
      : source_(source), delimiter_(delimiter) {}

  // The next record; none at the end. Fails when it has not as many fields as the first.
  Result<std::optional<Record>> Next();

 private:
  Status ReadLine();
  std::string ReadBareField();
  Result<std::string> ReadQuotedField();

  BufferedReader source_;
  char delimiter_;
  std::string line_;       // Ends in a line feed, unless it is the last of the text.
  std::string_view rest_;  // What of `line_` is still to be parsed.
  size_t line_number_ = 0;
  size_t field_count_ = 0;
};

}  // namespace velmor::csv
