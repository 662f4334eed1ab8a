#include "services/logs/syslog/message.h"

#include <algorithm>

namespace velmor::logs {
namespace {

const Element* FindDaemonElement(const std::vector<Element>& elements) {
  const auto found = std::ranges::find(elements, kDaemonElement, &Element::id);
  return found == elements.end() ? nullptr : &*found;
}

}  // namespace

std::optional<std::string_view> SyslogMessage::DaemonField(std::string_view name) const {
  const Element* element = FindDaemonElement(structured_data);
  if (element == nullptr) return std::nullopt;
  return FindParameter(element->parameters, name);
}

bool SyslogMessage::MatchesDaemonField(std::string_view name,
                                       const std::optional<std::string>& wanted) const {
  if (!wanted) return true;
  const Element* element = FindDaemonElement(structured_data);
  return element == nullptr || FindParameter(element->parameters, name) == *wanted;
}

std::optional<std::string_view> FindParameter(const std::vector<Parameter>& parameters,
                                              std::string_view name) {
  const auto found = std::ranges::find(parameters, name, &Parameter::name);
  if (found == parameters.end()) return std::nullopt;
  return found->value;
}

}  // namespace velmor::logs
