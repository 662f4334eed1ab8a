/*
 * Edits JSON by locating views with FindValue() and replacing just those bytes in a copy of the
 * text. The views must point into `text`, since their offset comes from subtracting pointers.
 */
#include "value/json_edit.h"

#include "base/text.h"
#include "value/json.h"

namespace velmor::json {
namespace {

// `part` is a view into `text`.
std::string Splice(std::string_view text, std::string_view part, std::string_view replacement) {
  return std::string(text).replace(part.data() - text.data(), part.size(), replacement);
}

}  // namespace

Result<std::string> SetMember(std::string_view text, const std::vector<std::string>& path,
                              std::string_view key, std::string_view value) {
  const std::string_view object = TRY(FindValue(text, path));
  if (!object.starts_with('{')) return Errorf("{} is not an object", Quote(Join(path, ".")));

  const std::string member_path[] = {std::string(key)};
  if (const Result<std::string_view> old_value = FindValue(object, member_path)) {
    return Splice(text, *old_value, value);
  }

  // The new member goes right behind the last one, before any closing white space: `{"a":1 }`
  // becomes `{"a":1,"k":2 }`, and `{ }` gets no comma.
  const std::string_view opening = TrimRight(TrimSuffix(object, "}"), " \t\r\n");
  const std::string_view comma = opening == "{" ? "" : ",";
  return Splice(text, opening, fmt::format("{}{}{}:{}", opening, comma, EncodeText(key), value));
}

}  // namespace velmor::json
