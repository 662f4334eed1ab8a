// What the template language makes of any text: it parses or says why, and what parses renders
// or fails, as text and as HTML, with data of every kind.

#include <cstdint>

#include "value/templates/template.h"

namespace velmor::templates {
namespace {

const Value& Data() {
  static const Value kData(Object{
      {"Name", "hall <1> & \"2\""},
      {"Count", 3},
      {"Ratio", -0.25},
      {"On", true},
      {"None", nullptr},
      {"Items", List{1, "two", List{3, 4}, Object{{"Key", "value"}}}},
      {"Map", Object{{"a", 1}, {"b", Object{{"c", "d"}}}}},
  });
  return kData;
}

}  // namespace
}  // namespace velmor::templates

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace templates = velmor::templates;
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  const velmor::Result<templates::Template> parsed = templates::Template::Parse("fuzz", source);
  if (!parsed) return 0;
  // Loops stop when the context ends; an endless one must not hold the fuzzer.
  const velmor::Context context = velmor::Context().WithTimeout(std::chrono::seconds(1));
  for (const templates::Syntax syntax : {templates::Syntax::kText, templates::Syntax::kHtml}) {
    parsed->Render(context, templates::Data(), syntax).Ignore();
  }
  return 0;
}
