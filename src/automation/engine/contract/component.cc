#include "automation/engine/contract/component.h"

#include <algorithm>

#include "base/text.h"

namespace velmor::action {
namespace {

// Remembers the finished text, so that an error which wraps a worded one counts as unworded.
struct WordedDetail : ErrorDetail {
  explicit WordedDetail(std::string finished) : text(std::move(finished)) {}
  std::string text;
};

}  // namespace

bool ComponentKind::IsEncryptedProperty(std::string_view property) const {
  return std::ranges::count(encrypted_properties, property) > 0;
}

Error ComponentError(std::string_view kind, const Error& cause) {
  const auto* worded = cause.As<WordedDetail>();
  if (worded != nullptr && worded->text == cause.Text()) return cause;
  return Verbatim(cause.Wrap("component: {}", kind));
}

Error Verbatim(const Error& error) { return error.With(WordedDetail(error.Text())); }

Status Registry::Regist(std::span<const ComponentKind> kinds) {
  for (const ComponentKind& kind : kinds) {
    if (!kinds_.emplace(kind.name, kind).second) {
      return Errorf("component: duplicated {}", Quote(kind.name));
    }
  }
  return {};
}

Result<const ComponentKind*> Registry::Find(std::string_view name) const {
  const auto found = kinds_.find(name);
  if (found == kinds_.end()) return Errorf("unknown component: {}", Quote(name));
  return &found->second;
}

}  // namespace velmor::action
