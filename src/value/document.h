// The two interfaces between records and formats. A format (JSON, or a Value) presents each of its
// values as an Input and takes values through an Output; a type says how it is read and written in
// these terms only. Code needs this header's classes just to give a type a form of its own.

#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "value/value.h"

namespace velmor {

struct ReadOptions {
  // A member that no field takes is an error instead of being ignored.
  bool refuse_unknown = false;

  // Texts, numbers and booleans are converted to one another, and a single value fills a list.
  bool lenient = false;
};

// Attached to the error for a value that its field cannot hold.
struct WrongKindDetail : ErrorDetail {
  std::string found;     // "string", "number", "bool", "array", "object", or "number 1e99".
  std::string expected;  // The field's type.
  std::string field;     // The names of the fields from the top, joined by "."; may be empty.
};

// One value of a document being read. It lasts only for the call that it is passed to.
class Input {
 public:
  enum class Shape { kNull, kBool, kNumber, kText, kList, kObject };

  using ElementVisitor = std::function<Status(const Input& element)>;
  using MemberVisitor = std::function<Status(std::string_view key, const Input& member)>;

  explicit Input(const ReadOptions& options) : options_(options) {}
  virtual ~Input() = default;

  virtual Shape GetShape() const = 0;

  // The content of a text, or the spelling of a number or boolean.
  virtual std::string Text() const = 0;

  // Visit the parts of a list or an object in the document's order, up to the first failure. They
  // fail with WrongKind() for any other shape but null, which has no parts.
  virtual Status ForEachElement(const ElementVisitor& visit) const = 0;
  virtual Status ForEachMember(const MemberVisitor& visit) const = 0;

  virtual Result<Value> ToValue() const = 0;

  // For a list whose elements are known before they are visited, how many there are.
  virtual std::optional<size_t> CountElements() const { return std::nullopt; }

  // The value as JSON; exactly as it was written when the document is JSON.
  virtual Result<std::string> ToJson() const = 0;

  // Counts `bytes` that a type keeps of this value, such as an element of a list of records,
  // against what the document may cost; fails with kErrTooLarge past it. Formats that keep no
  // account take it as it comes.
  virtual Status Spend(size_t /*bytes*/) const { return {}; }

  bool IsNull() const { return GetShape() == Shape::kNull; }
  const ReadOptions& Options() const { return options_; }

  // The error that says that this value is not of the `expected` type.
  Error WrongKind(std::string_view expected) const;

 private:
  const ReadOptions& options_;
};

// A document being written. Failures are remembered, and reported when the document is finished.
class Output {
 public:
  virtual ~Output() = default;

  virtual void WriteValue(const Value& value) = 0;
  virtual void WriteText(std::string_view text) = 0;

  // Writes a value that is given as JSON, keeping the spelling and order where the format can.
  virtual void WriteJson(std::string_view text) = 0;

  virtual void BeginList() = 0;
  virtual void EndList() = 0;
  virtual void BeginObject() = 0;
  virtual void WriteKey(std::string_view key) = 0;
  virtual void EndObject() = 0;

  virtual void Fail(Error error) = 0;
};

// The error that carries `detail`.
Error WrongKindError(WrongKindDetail detail);

}  // namespace velmor
