// What the label-file readers make of any text: the sniffed delimiter, every delimiter's rows and
// the plain lines, each giving labels that the text holds, or a refusal.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "devices/video/inference/labels.h"

namespace velmor::inference {
namespace {

// No label is longer than the text it came from, and no text gives more labels than it has
// lines, whichever line end a reader takes.
void HoldsNoMoreThanTheText(const Result<IndexLabels>& labels, std::string_view text) {
  if (!labels) return;
  const auto line_ends =
      std::count_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; });
  const size_t lines = static_cast<size_t>(line_ends) + 1;
  if (labels->size() > lines) std::abort();
  for (const auto& [index, label] : *labels) {
    if (label.size() > text.size()) std::abort();
  }
}

}  // namespace
}  // namespace velmor::inference

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmor::inference;  // NOLINT(google-build-using-namespace)
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  HoldsNoMoreThanTheText(ParseIndexLabels(text), text);
  HoldsNoMoreThanTheText(LoadLabelsFromPlainTextRows(text), text);
  for (const char delimiter : {',', ' ', '\t', ';', ':', '|'}) {
    HoldsNoMoreThanTheText(LoadLabelsFromCsv(text, delimiter), text);
  }
  return 0;
}
