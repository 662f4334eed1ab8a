#include "base/numbers.h"
#include "value/json.h"
#include "value/json_tokens.h"

namespace velmor::json {
namespace {

using Shape = Input::Shape;

Result<Value> NumberValue(std::string_view spelling, bool integers) {
  if (integers) {
    if (const auto whole = ParseInt(spelling)) return Value(*whole);
    if (const auto whole = ParseInt<uint64_t>(spelling)) return Value(*whole);
  }
  if (const auto number = ParseFloat(spelling)) return Value(*number);

  WrongKindDetail detail;
  detail.found = fmt::format("number {}", spelling);
  detail.expected = "float64";
  return WrongKindError(std::move(detail));
}

Result<Value> TokenValue(const Token& token, bool integers) {
  switch (token.shape) {
    case Shape::kBool:
      return Value(token.text == "true");
    case Shape::kNumber:
      return NumberValue(token.text, integers);
    case Shape::kText:
      return Value(token.text);
    case Shape::kList: {
      List elements;
      for (const Token* child = token.FirstChild(); child != token.Next(); child = child->Next()) {
        elements.push_back(TRY(TokenValue(*child, integers)));
      }
      return Value(std::move(elements));
    }
    case Shape::kObject: {
      Object members;
      for (const Token* key = token.FirstChild(); key != token.Next(); key = key->Next()->Next()) {
        Value member = TRY(TokenValue(*key->Next(), integers));
        members.insert_or_assign(members.end(), std::string(key->text), std::move(member));
      }
      return Value(std::move(members));
    }
    default:
      return Value();
  }
}

class TokenInput : public Input {
 public:
  TokenInput(const Token& token, const ReadOptions& options, bool integers)
      : Input(options), token_(token), integers_(integers) {}

  Shape GetShape() const override { return token_.shape; }
  std::string Text() const override { return std::string(token_.text); }

  Status ForEachElement(const ElementVisitor& visit) const override {
    if (token_.shape != Shape::kList && !IsNull()) return WrongKind("array");
    for (const Token* child = token_.FirstChild(); child != token_.Next(); child = child->Next()) {
      TRY(visit(TokenInput(*child, Options(), integers_)));
    }
    return {};
  }

  Status ForEachMember(const MemberVisitor& visit) const override {
    if (token_.shape != Shape::kObject && !IsNull()) return WrongKind("object");
    for (const Token* key = token_.FirstChild(); key != token_.Next(); key = key->Next()->Next()) {
      TRY(visit(key->text, TokenInput(*key->Next(), Options(), integers_)));
    }
    return {};
  }

  Result<Value> ToValue() const override { return TokenValue(token_, integers_); }
  Result<std::string> ToJson() const override { return std::string(token_.source); }

 private:
  const Token& token_;
  bool integers_;
};

// Of members with the same key the last one counts, as it does in decoding.
const Token* FindChild(const Token& parent, std::string_view step) {
  const Token* found = nullptr;
  size_t position = 0;
  for (const Token* child = parent.FirstChild(); child != parent.Next(); child = child->Next()) {
    if (parent.shape == Shape::kObject) {
      if (child->text == step) found = child->Next();
      child = child->Next();
    } else if (std::to_string(position++) == step) {
      return child;
    }
  }
  return found;
}

}  // namespace

Status Read(std::string_view text, Readable target, const DecodeOptions& options) {
  const Tokens tokens = TRY(Tokenize(text, options.first_value));
  const ReadOptions read_options = {.refuse_unknown = options.refuse_unknown};
  return target.Read(TokenInput(tokens.Root(), read_options, options.integers));
}

Result<Value> Parse(std::string_view text, const DecodeOptions& options) {
  return Decode<Value>(text, options);
}

bool IsValid(std::string_view text) { return Tokenize(text).has_value(); }

Result<std::string_view> FirstValue(std::string_view text) {
  return TRY(Tokenize(text, /*first_value=*/true)).Root().source;
}

Result<std::string_view> FindValue(std::string_view text, std::span<const std::string> path) {
  const Tokens tokens = TRY(Tokenize(text));
  const Token* token = &tokens.Root();
  for (const std::string& step : path) {
    token = FindChild(*token, step);
    if (token == nullptr) return kErrNotFound;
  }
  return token->source;
}

}  // namespace velmor::json
