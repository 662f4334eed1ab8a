// The kinds that make their outputs from one payload.

#include <numeric>

#include "automation/components/shaping/kinds.h"
#include "base/lines.h"
#include "value/convert.h"

namespace velmor::action::shaping {
namespace {

// The data as a list: its lines if it is a text or bytes. Null for data that has no items.
Value ItemsOf(const Helper& helper, const Payload& input) {
  const Value& data = input.GetPayload();
  if (data.IsList()) return data;
  // Null stands for data without items, whereas an empty text gives an empty list. Callers must
  // therefore ask IsNull and not whether there are items.
  if (!data.IsText() && !data.IsBytes()) return {};

  const std::string text =
      val::StringWithEncoding(data, helper.GetProperties().GetStringDefault("Encoding", "utf-8"));
  const Lines split = SplitLines(text);
  return List(split.lines.begin(), split.lines.end());
}

Payload SearchResult(Value item, bool found) {
  Payload output = NewPayload(std::move(item));
  output.variables.Set("Found", found);
  return output;
}

}  // namespace

Outcome Map(Helper& helper, Payload& input) {
  const std::string text = TRY(helper.GetProperties().GetStringRequired("Expr"));
  const auto expression = TRY(helper.NewExpression(text), kCompileFailed);

  Object variables = {{"Value", input.GetPayload()}};
  return NewPayload(TRY(helper.Eval(expression, &input, std::move(variables)), kEvalFailed));
}

Outcome Generator(Helper& helper, Payload& input) {
  const std::string text = TRY(helper.GetProperties().GetStringRequired("Expr"));
  const auto expression = TRY(helper.NewExpression(text), kParseFailed);
  const int64_t count = TRY(helper.GetProperties().GetIntRequired("Count"));
  // Tested after the expression is compiled, so a malformed Expr is reported before a bad Count.
  if (count <= 0) return Error("should be greater than 0");

  for (int64_t index = 0; index < count; ++index) {
    // Count has no upper limit here, so the context is asked before each round, and an error from
    // it ends the loop.
    TRY(helper.GetContext().Check());
    // Built anew in each round, since Eval is handed the map by move.
    Object variables = {{"Value", input.GetPayload()}, {"Index", index}};
    Value data = TRY(helper.Eval(expression, &input, std::move(variables)), kEvalFailed);
    TRY(helper.PostPayload(NewPayload(std::move(data)), input), kPostFailed);
  }
  // The outputs have been posted one by one, so none is left to return.
  return std::nullopt;
}

Outcome Split(Helper& helper, Payload& input) {
  std::optional<expression::Expression> condition;
  // An empty Expr counts as none, and every item then passes.
  if (const std::string text = helper.GetProperties().GetStringDefault("Expr"); !text.empty()) {
    condition = TRY(helper.NewExpression(text), kCompileFailed);
  }
  const auto passes = [&](Object variables) -> Result<bool> {
    if (!condition) return true;
    return TRY(helper.EvalBool(*condition, &input, std::move(variables)), kEvalFailed);
  };

  const Value items = ItemsOf(helper, input);
  if (items.IsNull()) {
    // A copy, as the condition may set variables of the payload that holds it.
    const Value data = input.GetPayload();  // NOLINT(performance-unnecessary-copy-initialization)
    // Null skips the condition. Other data without items is tested once as a whole, with no Index
    // to refer to.
    if (data.IsNull() || TRY(passes({{"Value", data}}))) return NewPayload(data);
    return std::nullopt;
  }

  for (int64_t index = 0; const Value& item : items.Elements()) {
    // The index advances for each item, passed or not: with "Index == 0" on the lines a and b, a
    // gets 0 and is posted, b gets 1 and is not.
    if (TRY(passes({{"Value", item}, {"Index", index++}}))) {
      TRY(helper.PostPayload(NewPayload(item), input), kPostFailed);
    }
  }
  return std::nullopt;
}

// A binary search: the condition is expected to be false for the first items and true for the rest.
Outcome Search(Helper& helper, Payload& input) {
  const std::string text = TRY(helper.GetProperties().GetStringRequired("Expr"));
  const auto condition = TRY(helper.NewExpression(text), kCompileFailed);

  const Value items = ItemsOf(helper, input);
  if (items.IsNull()) return SearchResult(input.GetPayload(), false);

  const List& candidates = items.Elements();
  // Items before low are taken to fail the condition and items from high on to meet it. Both parts
  // are empty at first.
  size_t low = 0;
  size_t high = candidates.size();
  while (low < high) {
    // std::midpoint cannot overflow and rounds towards low, so middle stays below high and each
    // round shrinks the range.
    const size_t middle = std::midpoint(low, high);
    // For a, b, c, d and "Value > 'b'", c at 2 passes and high becomes 2, then b at 1 fails and
    // low becomes 2, so c is found.
    if (TRY(helper.EvalBool(condition, &input, {{"Value", candidates[middle]}}), kEvalFailed)) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }

  // high moves down from the size as soon as a tested item passes, so low gets to the size only if
  // none did or the list is empty.
  const bool found = low < candidates.size();
  return SearchResult(found ? candidates[low] : Blob(), found);
}

}  // namespace velmor::action::shaping
