/*
 * Looks up details of a received message or reply, and turns what is absent into nullopt, an error
 * or a default.
 */
#include "platform/bus/message.h"

#include "base/text.h"

namespace velmor::bus {

std::optional<std::string> Message::Variable(std::string_view name) const {
  const auto found = variables.find(name);
  if (found == variables.end()) return std::nullopt;
  return found->second.value;
}

Result<std::string> Message::Submatch(std::string_view name, int index) const {
  const auto found = variables.find(name);
  if (found == variables.end()) return Errorf("no submatch: {}", Quote(name));

  const std::vector<std::string>& submatches = found->second.submatches;
  if (submatches.empty()) return Error("no submatch");
  // With a whole match and one group there are two submatches: 0 and 1 pass, -1 and 2 fail.
  if (index < 0 || index >= std::ssize(submatches)) {
    return Errorf("invalid index: {}, {}", Quote(name), index);
  }
  return submatches[index];
}

int64_t Reply::Code() const {
  const int64_t* code = Values()[key::kCode].IfInt();
  // A value of another kind also gives 0, so callers cannot tell it from a real 0.
  return code != nullptr ? *code : 0;
}

std::string Reply::Description() const {
  const std::string* description = Values()[key::kDescription].IfText();
  return description != nullptr ? *description : "";
}

}  // namespace velmor::bus
