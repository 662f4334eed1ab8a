/*
 * Reads a text of labels into a map from index to label. A sample of the first lines decides the
 * format: if digits at a line's start are followed by a known delimiter, the text is parsed as CSV
 * with it, otherwise each line is a label numbered from 0. Both parsers fail once the map outgrows
 * kMostLabels.
 */
#include "devices/video/inference/labels.h"

#include "base/csv.h"
#include "base/error.h"
#include "base/io.h"
#include "base/numbers.h"
#include "base/text.h"

namespace velmor::inference {
namespace {

constexpr size_t kLongestLine = 64 * 1024;

// Calls `examine` with each line, without its line end, until it returns false. A line longer
// than the limit is an error.
template <typename Examine>
Status ForEachLine(std::string_view text, Examine examine) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // At npos, end + 1 would wrap to 0 and an unterminated last line would be read forever.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() > kLongestLine) return Error("line longer than 64 KiB");
    if (!examine(line)) break;
  }
  return {};
}

Error TooManyLabels() { return Errorf(kErrTooLarge, "more than {} labels", kMostLabels); }

}  // namespace

Sniffer::Sniffer(size_t sample_size, std::vector<char> delimiters)
    : sample_size_(sample_size), delimiters_(std::move(delimiters)) {}

Sniffer Sniffer::Default() { return Sniffer(15, {',', ' ', '\t', ';', ':', '|'}); }

std::optional<char> Sniffer::Analyse(std::string_view text) const {
  std::vector<size_t> counts(delimiters_.size());
  size_t examined = 0;
  // A line too long ends the sample, as the end of the text does.
  (void)ForEachLine(text, [&](std::string_view line) {
    if (examined++ == sample_size_) return false;
    size_t digits = 0;
    while (digits < line.size() && IsDigit(line[digits])) ++digits;
    // Only the character right after the leading digits votes: "0 cat" counts for the space, while
    // "cat" and "42" count for nothing yet use up a line of the sample.
    if (digits == 0 || digits == line.size()) return true;
    for (size_t i = 0; i < delimiters_.size(); ++i) {
      if (line[digits] == delimiters_[i]) ++counts[i];
    }
    return true;
  });

  std::optional<char> best;
  size_t best_count = 0;
  for (size_t i = 0; i < delimiters_.size(); ++i) {
    // The strict comparison gives a tie to the delimiter listed first and leaves best empty when
    // nothing was counted.
    if (counts[i] > best_count) {
      best = delimiters_[i];
      best_count = counts[i];
    }
  }
  return best;
}

Result<IndexLabels> LoadLabelsFromCsv(std::string_view text, char delimiter) {
  StringReader source{std::string(text)};
  csv::RecordReader reader(source, delimiter);
  IndexLabels labels;
  for (int number = 0;; ++number) {
    const std::optional<csv::Record> record = TRY(reader.Next(), "read csv records");
    if (!record) return labels;
    if (record->empty()) return Error("must have at least 1 fields");
    if (record->size() == 1) {
      // A lone field takes its row number as index. A skipped header counts as row 0, so a lone
      // field right after it gets 1.
      labels[number] = record->front();
      if (labels.size() > kMostLabels) return TooManyLabels();
      continue;
    }
    const Result<int> index = ParseInt<int>(record->front());
    if (!index) {
      // Only the first row may be a header, such as "id,name"; a number too large for int is an
      // error even there.
      if (number == 0 && !index.error().Is(kErrOutOfRange)) continue;  // A header.
      return index.error().Wrap("parse csv row");
    }
    labels[*index] = (*record)[1];
    if (labels.size() > kMostLabels) return TooManyLabels();
  }
}

Result<IndexLabels> LoadLabelsFromPlainTextRows(std::string_view text) {
  IndexLabels labels;
  int index = 0;
  TRY(ForEachLine(text,
                  [&](std::string_view line) {
                    labels[index++] = std::string(line);
                    // Stops at the first label over the limit. ForEachLine reports an early stop
                    // as success, so the size check below makes the error.
                    return labels.size() <= kMostLabels;
                  }),
      "scan text");
  if (labels.size() > kMostLabels) return TooManyLabels();
  return labels;
}

Result<IndexLabels> ParseIndexLabels(std::string_view text) {
  const std::optional<char> delimiter = Sniffer::Default().Analyse(text);
  Result<IndexLabels> labels =
      delimiter ? LoadLabelsFromCsv(text, *delimiter) : LoadLabelsFromPlainTextRows(text);
  if (!labels) return Errorf("parse labels: {}", labels.error().Text());
  return labels;
}

}  // namespace velmor::inference
