/*
 * Builds the error for a value that does not fit its type, both as a message and as a detail that
 * callers can inspect.
 */
#include "value/document.h"

namespace velmor {
namespace {

std::string_view ShapeName(Input::Shape shape) {
  switch (shape) {
    case Input::Shape::kBool:
      return "bool";
    case Input::Shape::kNumber:
      return "number";
    case Input::Shape::kText:
      return "string";
    case Input::Shape::kList:
      return "array";
    case Input::Shape::kObject:
      return "object";
    default:
      return "null";
  }
}

}  // namespace

Error Input::WrongKind(std::string_view expected) const {
  WrongKindDetail detail;
  // The field stays empty, as an Input does not know which field it is read for.
  detail.found = ShapeName(GetShape());
  detail.expected = expected;
  return WrongKindError(std::move(detail));
}

Error WrongKindError(WrongKindDetail detail) {
  const std::string target = detail.field.empty() ? "value" : "field " + detail.field;
  // The message must be made before the detail is moved from.
  const Error error =
      Errorf("cannot unmarshal {} into {} of type {}", detail.found, target, detail.expected);
  return error.With(std::move(detail));
}

}  // namespace velmor
