// The kinds that work on a stream of payloads, which they pull themselves.

#include <algorithm>
#include <span>

#include "automation/components/shaping/kinds.h"
#include "automation/components/shaping/measures.h"
#include "base/text.h"

namespace velmor::action::shaping {
namespace {

// Visits `first` and the payloads that follow it, until the stream ends or "Capacity" is reached.
Status ForEachInGroup(Helper& helper, Payload first, const std::function<Status(Payload&)>& visit) {
  // The count below starts at 1, so the default of 0 is never met and the group lasts until the
  // stream ends. A negative value acts alike.
  const int64_t capacity = helper.GetProperties().GetIntDefault("Capacity", 0);

  std::optional<Payload> payload = std::move(first);
  for (int64_t count = 1; payload; ++count) {
    // The visitor may move the payload away, as it is not read again before the next one replaces
    // it.
    TRY(visit(*payload));
    // Tested before the pull, so that a full group does not take a payload of the next one: with a
    // capacity of 2, the third stays in the stream.
    if (count == capacity) break;
    payload = TRY(helper.PullPayload(), kPullFailed).payload;
  }
  return {};
}

struct FilterRule {
  std::string type;
  std::optional<expression::Expression> condition;  // Unless the type is "first" or "last".
};

Result<FilterRule> ReadFilterRule(Helper& helper) {
  FilterRule rule{.type = AsciiLower(helper.GetProperties().GetStringDefault("Type"))};
  // Returns before Expr is read, so these two types accept a missing or malformed one.
  if (rule.type == "first" || rule.type == "last") return rule;

  const std::string text = TRY(helper.GetProperties().GetStringRequired("Expr"));
  rule.condition = TRY(helper.NewExpression(text), kParseFailed);
  return rule;
}

using ComesBefore = std::function<Result<bool>(const Payload&, const Payload&)>;

// A stable sort that is safe with a comparison that fails or is no ordering, as a user's may be.
// The standard algorithms are not.
Status MergeSort(std::span<Payload> payloads, const ComesBefore& comes_before) {
  // Ends the recursion, and makes sure that neither half below is empty.
  if (payloads.size() < 2) return {};
  const std::span<Payload> front = payloads.first(payloads.size() / 2);
  const std::span<Payload> back = payloads.subspan(front.size());
  TRY(MergeSort(front, comes_before));
  TRY(MergeSort(back, comes_before));

  // Moving out the front half alone is enough: its freed slots keep place from overtaking
  // from_back while front payloads are still waiting.
  std::vector<Payload> waiting(std::move_iterator(front.begin()), std::move_iterator(front.end()));
  auto from_back = back.begin();
  auto place = payloads.begin();
  for (Payload& from_front : waiting) {
    // A back payload goes first only if it comes before the front one; otherwise the front one
    // stays ahead, which keeps the sort stable. An error here leaves some payloads moved away, so
    // the caller must not use the span after a failure.
    while (from_back != back.end() && TRY(comes_before(*from_back, from_front))) {
      *place++ = std::move(*from_back++);
    }
    *place++ = std::move(from_front);
  }
  // Whatever remains of the back half already lies in its final place: with front {1} and back {2,
  // 3}, only the 1 is written.
  return {};
}

// Adds a list as a row, and any other value to the first column. The first value of a group
// settles the number of columns.
void AddToColumns(std::vector<Column>& columns, const Value& value) {
  const std::span<const Value> row = value.IsList() ? value.Elements() : std::span(&value, 1);
  // An empty list as the first value still makes one column, which Statistics relies on when it
  // takes the first measures.
  if (columns.empty()) columns.resize(std::max<size_t>(row.size(), 1));
  // A short row leaves the later columns as they are, and cells beyond the last column are
  // dropped.
  for (size_t i = 0; i < std::min(row.size(), columns.size()); ++i) columns[i].Add(row[i]);
}

}  // namespace

Outcome Filter(Helper& helper, Payload& input) {
  FilterRule rule = TRY(ReadFilterRule(helper));
  int64_t passed = 0;

  for (int64_t index = 0;; ++index) {
    // Decides for the types without a condition: "first" passes index 0 alone, and "last" posts
    // nothing within the loop.
    bool passes = rule.type == "first" && index == 0;
    if (rule.condition) {
      Object variables = {{"Value", input.GetPayload()}, {"Index", index}, {"Passed", passed}};
      passes = TRY(helper.EvalBool(*rule.condition, &input, std::move(variables)), kEvalFailed);
    }
    if (passes) {
      TRY(helper.PostPayload(input, input), kPostFailed);
      ++passed;
    }

    PulledPayload next = TRY(helper.PullPayload(), kPullFailed);
    if (!next.payload) break;
    input = *std::move(next.payload);
    // Properties can change with the payload just pulled, so the rule is read again before that
    // payload is judged. The index and the passed count run on across the change.
    if (next.properties_changed) rule = TRY(ReadFilterRule(helper));
  }

  // A pull that brings no payload leaves the input untouched, so it still holds the last one of
  // the stream.
  if (rule.type == "last") return input;
  return std::nullopt;
}

Outcome Sort(Helper& helper, Payload& input) {
  const std::string text =
      helper.GetProperties().GetStringDefault("Expr", "cv1.Payload < cv2.Payload");
  const auto order = TRY(helper.NewExpression(text), kCompileFailed);

  std::vector<Payload> group;
  TRY(ForEachInGroup(helper, input, [&group](Payload& payload) -> Status {
    group.push_back(std::move(payload));
    return {};
  }));

  const auto comes_before = [&](const Payload& a, const Payload& b) -> Result<bool> {
    // Asked before each comparison, so that an error from the context ends a long sort early.
    TRY(helper.GetContext().Check());
    // Two payloads are compared and neither is the current one, so none is passed and the
    // expression reaches them as cv1 and cv2.
    return helper.EvalBool(order, nullptr,
                           {{"cv1", a.variables.GetMap()}, {"cv2", b.variables.GetMap()}});
  };
  TRY(MergeSort(group, comes_before), kEvalFailed);

  // Posting starts once the whole group is sorted, so a failed comparison puts out nothing of it.
  // The payloads themselves are posted and keep their variables.
  for (Payload& payload : group) TRY(helper.PostPayload(payload, payload), kPostFailed);
  return std::nullopt;
}

Outcome Join(Helper& helper, Payload& input) {
  List data;
  TRY(ForEachInGroup(helper, input, [&data](const Payload& payload) -> Status {
    // Only the data is gathered; the other variables of the payloads are not carried into the
    // output.
    data.push_back(payload.GetPayload());
    return {};
  }));
  return NewPayload(std::move(data));
}

Outcome Statistics(Helper& helper, Payload& input) {
  const std::string text = helper.GetProperties().GetStringDefault("Expr", "cv.Payload");
  const auto expression = TRY(helper.NewExpression(text), kCompileFailed);

  List data;
  std::vector<Column> columns;
  bool last_was_list = false;
  TRY(ForEachInGroup(helper, input, [&](Payload& payload) -> Status {
    const Value value = TRY(helper.Eval(expression, &payload), kEvalFailed);
    AddToColumns(columns, value);
    // The output lists the data as it came in, not the value that Expr made of it for measuring.
    data.push_back(payload.GetPayload());
    // Overwritten for each payload, so the last value decides the shape of the result.
    last_was_list = value.IsList();
    return {};
  }));

  List measures;
  for (const Column& column : columns) measures.push_back(TRY(ToValue(column.Measure())));

  Payload output = NewPayload(std::move(data));
  // There is a first measure to take, since a group has at least one payload and its first value
  // makes at least one column.
  output.variables.Set("Statistics", last_was_list ? Value(measures) : measures.front());
  return output;
}

}  // namespace velmor::action::shaping
