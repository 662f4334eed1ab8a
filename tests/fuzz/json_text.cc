// What the JSON reader makes of any text, whole or as a stream of array elements, and that whatever
// it accepts is written so as to read back the same.

#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/duration.h"
#include "base/time.h"
#include "value/json.h"
#include "value/json_stream.h"

namespace velmor {
namespace {

enum class Mode { kOn, kOff };

constexpr auto EnumNames(Mode) {
  return std::to_array<EnumName<Mode>>({{Mode::kOn, "on"}, {Mode::kOff, "off"}});
}

struct Entry {
  std::string name;
  std::optional<int64_t> count;
  std::vector<Entry> entries;
  std::map<std::string, double> weights;
  Nullable<std::string> note;
  RawJson raw;
  Value free;
  uint8_t level = 0;
  Mode mode = Mode::kOff;
  Time stocked;
  Duration life{};
  Blob label;
  int quoted = 0;
  std::map<int, bool> flags;

  static constexpr auto kFields =
      Fields(Field("Name", &Entry::name), Field("Count", &Entry::count).OmitEmpty(),
             Field("Entries", &Entry::entries).OmitEmpty(), Field("Weights", &Entry::weights),
             Field("Note", &Entry::note), Field("Raw", &Entry::raw).OmitEmpty(),
             Field("Free", &Entry::free).OmitEmpty(), Field("Level", &Entry::level),
             Field("Mode", &Entry::mode), Field("Stocked", &Entry::stocked),
             Field("Life", &Entry::life), Field("Label", &Entry::label),
             Field("Quoted", &Entry::quoted).Quoted(), Field("Flags", &Entry::flags));
};

void Check(bool holds) {
  if (!holds) std::abort();
}

void ReadsBack(const Value& value) {
  const Result<std::string> text = json::Encode(value);
  Check(text.has_value());
  const Result<Value> again = json::Parse(*text);
  Check(again.has_value());
  const Result<std::string> rewritten = json::Encode(*again);
  Check(rewritten.has_value() && *rewritten == *text);
}

}  // namespace
}  // namespace velmor

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmor;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // Only crashes matter among the failures here.
  const Result<Value> value = json::Parse(text);
  Check(value.has_value() == json::IsValid(text));
  if (value) ReadsBack(*value);
  // With integers a whole double, written without a fraction, reads back as an integer: so only
  // the writing is checked here.
  if (const Result<Value> first = json::Parse(text, {.first_value = true, .integers = true})) {
    const Result<std::string> written = json::Encode(*first);
    Check(written && json::IsValid(*written));
  }

  StringReader stream{std::string(text)};
  json::ForEachElement(stream, [](std::string_view element) {
    Check(json::IsValid(element));
    return Status();
  }).Ignore();

  if (const Result<std::string> compact = json::Compact(text)) {
    Check(json::IsValid(*compact));
    json::Reformat(text, {.indent = "  "}).Ignore();
  }
  json::FirstValue(text).Ignore();

  if (const Result<Entry> entry = json::Decode<Entry>(text)) {
    const Result<std::string> written = json::Encode(*entry);
    Check(written.has_value() && json::IsValid(*written));
    Check(json::Decode<Entry>(*written).has_value());
  }
  json::Decode<Entry>(text, {.refuse_unknown = true}).Ignore();
  return 0;
}
