// Label files: one label per line, or rows of class index and label with a delimiter that is
// found out from the first lines.

#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velmor::inference {

using IndexLabels = std::map<int, std::string>;

// The most labels that a file may give. Models know some thousands of classes at most, and each
// label is held, in a few tens of bytes beside its text, for as long as its model is loaded.
inline constexpr size_t kMostLabels = 65536;

// Guesses the delimiter of rows that begin with a class index.
class Sniffer {
 public:
  // At most `sample_size` lines are examined; `delimiters` are tried in order.
  Sniffer(size_t sample_size, std::vector<char> delimiters);

  // 15 lines; comma, blank, tab, semicolon, colon and vertical bar.
  static Sniffer Default();

  // The delimiter that most of the examined lines have right after their leading digits, or
  // none when no line begins with digits and a delimiter.
  std::optional<char> Analyse(std::string_view text) const;

 private:
  size_t sample_size_;
  std::vector<char> delimiters_;
};

// Reads delimited rows when the sniffer finds a delimiter, else one label per line. Fails past
// kMostLabels labels.
Result<IndexLabels> ParseIndexLabels(std::string_view text);

// Each record is "index<delimiter>label", or only a label, indexed by its record number. A first
// record whose index is not a number is a header.
Result<IndexLabels> LoadLabelsFromCsv(std::string_view text, char delimiter);

// Line n is the label of class n; empty lines give empty labels.
Result<IndexLabels> LoadLabelsFromPlainTextRows(std::string_view text);

}  // namespace velmor::inference
