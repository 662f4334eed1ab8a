// What the YAML reader makes of any text, and that what it writes reads back the same.

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "value/yaml.h"

namespace {

// Written, read and written again. Texts are compared, since NaN, which YAML has, equals nothing.
std::optional<std::string> Rewritten(const velmor::Value& value) {
  using namespace velmor;
  const Result<std::string> text = yaml::Encode(value);
  if (!text) return std::nullopt;  // Such as nesting too deep to write.
  const Result<Value> again = yaml::Parse(*text);
  if (!again) std::abort();
  const Result<std::string> rewritten = yaml::Encode(*again);
  if (!rewritten) std::abort();
  return *rewritten;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmor;
  const Result<Value> value = yaml::Parse({reinterpret_cast<const char*>(data), size});
  if (!value) return 0;
  // The first writing may change what YAML cannot hold, such as U+FFFE, but no later one.
  const std::optional<std::string> once = Rewritten(*value);
  if (!once) return 0;
  const Result<Value> read = yaml::Parse(*once);
  if (!read || Rewritten(*read) != once) std::abort();
  return 0;
}
