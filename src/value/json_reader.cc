#include <condition_variable>
#include <mutex>

#include "base/memory_account.h"
#include "base/numbers.h"
#include "base/text.h"
#include "value/json.h"
#include "value/json_tokens.h"

namespace velmor::json {
namespace {

using Shape = Input::Shape;

// What one read may still spend on the Values that it makes, beside its tokens. The figures are
// those of this library's containers on a 64-bit build, rounded up to what the allocator gives.
class Budget {
 public:
  Budget(size_t left, size_t kept_bound) : left_(left), kept_bound_(kept_bound) {}

  static constexpr size_t kAllocation = 16;  // What the allocator keeps beside each block.
  static constexpr size_t kSharedList = 48 + kAllocation;
  static constexpr size_t kSharedObject = 96 + kAllocation;
  static constexpr size_t kMember = 32 + sizeof(Object::value_type) + kAllocation;
  static constexpr size_t kInPlaceText = 15;

  Status Spend(size_t cost) {
    if (cost > left_) return Error(kErrTooLarge, "json: document too large to decode");
    if (cost > kept_bound_ - spent_) return Error(kErrNoRoomToKeep);
    TRY(MemoryAccount::CheckCurrent());
    left_ -= cost;
    spent_ += cost;
    return {};
  }

  Status SpendOnText(std::string_view text) {
    return text.size() > kInPlaceText ? Spend(48 + kAllocation + text.size() + 1) : Status();
  }

  size_t Spent() const { return spent_; }

 private:
  size_t left_;
  const size_t kept_bound_;
  size_t spent_ = 0;
};

// The turns of large documents: a text of this size or more is decoded only while the room for
// such decodes in the process, kLargeDecodeRoom, holds what it may cost, so that many large
// requests at once cost a few decodes' worth, and not one each. A decode that may cost more than
// the whole room takes all of it and is held to it.
constexpr size_t kLargeDocument = size_t{1} << 20;

class LargeDecodes {
 public:
  static LargeDecodes& Get() {
    static LargeDecodes decodes;
    return decodes;
  }

  // Waits for `cost` of the room, or for all of it when `cost` is more. A thread that already
  // holds a turn (a field that decodes a document of its own) goes on, as it would otherwise wait
  // for itself.
  size_t Take(size_t cost) {
    if (holding_ != 0) return 0;
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return used_ + cost <= kLargeDecodeRoom; });
    used_ += cost;
    holding_ = cost;
    return cost;
  }

  void Give(size_t cost) {
    if (cost == 0) return;
    {
      const std::lock_guard lock(mutex_);
      used_ -= cost;
    }
    holding_ = 0;
    freed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  size_t used_ = 0;
  static thread_local size_t holding_;
};

thread_local size_t LargeDecodes::holding_ = 0;

class LargeDecodeTurn {
 public:
  LargeDecodeTurn(size_t text_size, size_t cost)
      : taken_(text_size >= kLargeDocument ? LargeDecodes::Get().Take(cost) : 0) {}
  LargeDecodeTurn(const LargeDecodeTurn&) = delete;
  LargeDecodeTurn& operator=(const LargeDecodeTurn&) = delete;
  ~LargeDecodeTurn() { LargeDecodes::Get().Give(taken_); }

 private:
  size_t taken_;
};

// A large document may spend no more than its turn holds; one whose cost passes the whole room is
// too large for the process, whatever bound its caller named.
size_t TurnBound(size_t text_size, size_t max_cost) {
  return text_size >= kLargeDocument ? std::min(max_cost, kLargeDecodeRoom) : max_cost;
}

// The tokens of a text that is only looked at, which take their turn as a decode does.
template <typename Use>
auto WithTokens(std::string_view text, bool first_value, Use use) -> decltype(use(Tokens())) {
  const size_t max_cost = TurnBound(text.size(), DefaultDecodeCost(text.size()));
  const LargeDecodeTurn turn(text.size(), max_cost);
  Result<Tokens> tokens = Tokenize(text, first_value, max_cost);
  if (!tokens) return tokens.error();
  return use(*tokens);
}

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

size_t CountChildren(const Token& token) {
  size_t count = 0;
  for (const Token* child = token.FirstChild(); child != token.Next(); child = child->Next()) {
    ++count;
  }
  return count;
}

// Empty lists and objects share their content, which a document may hold by the million.
const Value& EmptyList() {
  static const Value empty{List()};
  return empty;
}

const Value& EmptyObject() {
  static const Value empty{Object()};
  return empty;
}

// `depth` counts the lists and objects around `token` since the value began; a caller that named a
// deeper document than kMaxNesting takes no Value deeper than that.
Result<Value> TokenValue(const Tokens& tokens, const Token& token, bool integers, Budget& budget,
                         int depth = 0) {
  if (depth > kMaxNesting) return Error("json: exceeded max depth");
  switch (token.GetShape()) {
    case Shape::kBool:
      return Value(tokens.Text(token) == "true");
    case Shape::kNumber:
      return NumberValue(tokens.Text(token), integers);
    case Shape::kText: {
      const std::string_view text = tokens.Text(token);
      TRY(budget.SpendOnText(text));
      return Value(text);
    }
    case Shape::kList: {
      if (token.extent == 1) return EmptyList();
      const size_t count = CountChildren(token);
      TRY(budget.Spend(Budget::kSharedList + count * sizeof(Value)));
      List elements;
      elements.reserve(count);
      for (const Token* child = token.FirstChild(); child != token.Next(); child = child->Next()) {
        elements.push_back(TRY(TokenValue(tokens, *child, integers, budget, depth + 1)));
      }
      return Value(std::move(elements));
    }
    case Shape::kObject: {
      if (token.extent == 1) return EmptyObject();
      TRY(budget.Spend(Budget::kSharedObject));
      Object members;
      for (const Token* key = token.FirstChild(); key != token.Next(); key = key->Next()->Next()) {
        const std::string_view name = tokens.Text(*key);
        TRY(budget.Spend(Budget::kMember));
        TRY(budget.SpendOnText(name));
        Value member = TRY(TokenValue(tokens, *key->Next(), integers, budget, depth + 1));
        members.insert_or_assign(members.end(), std::string(name), std::move(member));
      }
      return Value(std::move(members));
    }
    default:
      return Value();
  }
}

class TokenInput : public Input {
 public:
  TokenInput(const Tokens& tokens, const Token& token, const ReadOptions& options, bool integers,
             Budget& budget)
      : Input(options), tokens_(tokens), token_(token), integers_(integers), budget_(budget) {}

  Shape GetShape() const override { return token_.GetShape(); }
  std::string Text() const override { return std::string(tokens_.Text(token_)); }

  Status ForEachElement(const ElementVisitor& visit) const override {
    if (token_.GetShape() != Shape::kList && !IsNull()) return WrongKind("array");
    for (const Token* child = token_.FirstChild(); child != token_.Next(); child = child->Next()) {
      TRY(visit(TokenInput(tokens_, *child, Options(), integers_, budget_)));
    }
    return {};
  }

  Status ForEachMember(const MemberVisitor& visit) const override {
    if (token_.GetShape() != Shape::kObject && !IsNull()) return WrongKind("object");
    for (const Token* key = token_.FirstChild(); key != token_.Next(); key = key->Next()->Next()) {
      TRY(visit(tokens_.Text(*key),
                TokenInput(tokens_, *key->Next(), Options(), integers_, budget_)));
    }
    return {};
  }

  Result<Value> ToValue() const override { return TokenValue(tokens_, token_, integers_, budget_); }

  std::optional<size_t> CountElements() const override {
    if (token_.GetShape() != Shape::kList) return std::nullopt;
    return CountChildren(token_);
  }

  Result<std::string> ToJson() const override { return std::string(tokens_.Source(token_)); }

  Status Spend(size_t bytes) const override { return budget_.Spend(bytes + Budget::kAllocation); }

 private:
  const Tokens& tokens_;
  const Token& token_;
  bool integers_;
  Budget& budget_;
};

// Of members with the same key the last one counts, as it does in decoding.
const Token* FindChild(const Tokens& tokens, const Token& parent, std::string_view step) {
  const Token* found = nullptr;
  size_t position = 0;
  for (const Token* child = parent.FirstChild(); child != parent.Next(); child = child->Next()) {
    if (parent.GetShape() == Shape::kObject) {
      if (tokens.Text(*child) == step) found = child->Next();
      child = child->Next();
    } else if (std::to_string(position++) == step) {
      return child;
    }
  }
  return found;
}

// Keeps in `found` the last member, in the text, that `path` reaches from `parent`.
void FindLastInAnyCase(const Tokens& tokens, const Token& parent, std::span<const std::string> path,
                       const Token*& found) {
  if (path.empty()) {
    found = &parent;
    return;
  }
  if (parent.GetShape() != Shape::kObject) return;
  for (const Token* key = parent.FirstChild(); key != parent.Next(); key = key->Next()->Next()) {
    if (EqualsIgnoreCase(tokens.Text(*key), path.front())) {
      FindLastInAnyCase(tokens, *key->Next(), path.subspan(1), found);
    }
  }
}

}  // namespace

size_t DefaultDecodeCost(size_t text_size) {
  return std::max(kLeastDecodeCost,
                  text_size > std::numeric_limits<size_t>::max() / kDecodeCostFactor
                      ? std::numeric_limits<size_t>::max()
                      : text_size * kDecodeCostFactor);
}

Status Read(std::string_view text, Readable target, const DecodeOptions& options) {
  const size_t max_cost = TurnBound(
      text.size(), options.max_cost != 0 ? options.max_cost : DefaultDecodeCost(text.size()));
  const LargeDecodeTurn turn(text.size(), max_cost);
  const Tokens tokens = TRY(Tokenize(text, options.first_value, max_cost, options.max_nesting));
  Budget budget(max_cost - std::min(max_cost, tokens.Cost()), options.max_kept);
  const ReadOptions read_options = {.refuse_unknown = options.refuse_unknown};
  const Status read =
      target.Read(TokenInput(tokens, tokens.Root(), read_options, options.integers, budget));
  if (options.kept_cost != nullptr) *options.kept_cost = budget.Spent();
  return read;
}

Result<Value> Parse(std::string_view text, const DecodeOptions& options) {
  return Decode<Value>(text, options);
}

bool IsValid(std::string_view text) {
  return WithTokens(text, false, [](const Tokens&) -> Status { return {}; }).has_value();
}

Result<std::string_view> FirstValue(std::string_view text) {
  return WithTokens(text, /*first_value=*/true,
                    [](const Tokens& tokens) -> Result<std::string_view> {
                      return tokens.Source(tokens.Root());
                    });
}

Result<std::string_view> FindValue(std::string_view text, std::span<const std::string> path) {
  return WithTokens(text, false, [&path](const Tokens& tokens) -> Result<std::string_view> {
    const Token* token = &tokens.Root();
    for (const std::string& step : path) {
      token = FindChild(tokens, *token, step);
      if (token == nullptr) return kErrNotFound;
    }
    return tokens.Source(*token);
  });
}

Result<std::string_view> FindValueInAnyCase(std::string_view text,
                                            std::span<const std::string> path) {
  return WithTokens(text, false, [&path](const Tokens& tokens) -> Result<std::string_view> {
    const Token* found = nullptr;
    FindLastInAnyCase(tokens, tokens.Root(), path, found);
    if (found == nullptr) return kErrNotFound;
    return tokens.Source(*found);
  });
}

}  // namespace velmor::json
