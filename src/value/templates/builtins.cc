/*
 * Supplies the functions and the time methods that templates can call by name. CallFunction() and
 * CallMethod() look a name up in one of two fixed tables and run the entry through Invoke(), which
 * adds the name to an error. The entries are small functions over Values, and comparisons, lengths
 * and positions each go through one shared helper, so that their rules agree. IsTrue() decides
 * what counts as true, both for callers and for "not".
 */
#include "value/templates/builtins.h"

#include <algorithm>
#include <compare>

#include "base/encoding.h"
#include "base/numbers.h"
#include "base/text.h"
#include "base/time_layout.h"
#include "value/expression/function.h"
#include "value/sprintf.h"
#include "value/templates/escapes.h"

namespace velmor::templates {
namespace {

using expression::Function;
using expression::FunctionGroup;
using expression::RequiredText;
using expression::Rest;

bool IsNumeric(const Value& value) { return value.IsNumber() || value.IfDecimal() != nullptr; }

// Numbers of all kinds compare with each other, since data read from JSON has only floats.
Result<std::partial_ordering> Compare(const Value& a, const Value& b) {
  // Integers are compared as they are, since a double cannot tell 9007199254740992 from
  // 9007199254740993. The ordering is partial because of NaN, for which "lt", "le", "gt" and "ge"
  // are all false.
  if (a.IfInt() != nullptr && b.IfInt() != nullptr) return *a.IfInt() <=> *b.IfInt();
  if (IsNumeric(a) && IsNumeric(b)) return val::Float(a) <=> val::Float(b);
  const std::string* a_text = a.IfTextOrBytes();
  const std::string* b_text = b.IfTextOrBytes();
  if (a_text != nullptr && b_text != nullptr) return *a_text <=> *b_text;
  if (a.IsTime() && b.IsTime()) return *a.IfTime() <=> *b.IfTime();
  return Errorf("incompatible types for comparison: {} and {}", a.TypeName(), b.TypeName());
}

auto Ordered(bool (*holds)(std::partial_ordering)) {
  return
      [holds](const Value& a, const Value& b) -> Result<bool> { return holds(TRY(Compare(a, b))); };
}

Result<bool> Equal(const Value& a, const Value& b) {
  // Null can be compared with anything without an error, and values of one kind use their own
  // equality, which also covers lists and objects. Only a mix of kinds goes to Compare(), where 1
  // equals 1.0 but 1 against "1" is an error.
  if (a.IsNull() || b.IsNull() || a.GetKind() == b.GetKind()) return a == b;
  return std::is_eq(TRY(Compare(a, b)));
}

Result<bool> EqualsAny(const Value& value, const Value& first, Rest others) {
  bool found = TRY(Equal(value, first));
  // Comparing stops at the first match, so an error counts only if it comes before one: 1 against
  // 1 and "a" is true, but 1 against "a" and 1 fails.
  for (const Value& other : others) found = found || TRY(Equal(value, other));
  return found;
}

// Texts are measured in bytes, not characters: "é" in UTF-8 has length 2.
Result<int64_t> Length(const Value& value) {
  if (const std::string* text = value.IfTextOrBytes()) return std::ssize(*text);
  if (value.IsList()) return std::ssize(value.Elements());
  if (value.IsObject()) return std::ssize(value.Members());
  return Errorf("len of type {}", value.TypeName());
}

// A whole number from 0 to `last`.
Result<int64_t> ToPosition(const Value& index, int64_t last) {
  // A number of any kind passes through its text, so 1.5 is refused as not whole. A text such as
  // "1" is refused before it is parsed.
  const std::optional<int64_t> position =
      index.IsNumber() ? ToOptional(ParseInt(val::String(index))) : std::nullopt;
  if (!position) return Errorf("cannot index with {} of type {}", index, index.TypeName());
  if (*position < 0 || *position > last) return Errorf("index out of range: {}", *position);
  return *position;
}

Result<Value> Element(const Value& container, const Value& key) {
  if (container.IsObject()) return container[val::String(key)];

  const std::string* text = container.IfTextOrBytes();
  if (text == nullptr && !container.IsList()) {
    return Errorf("can't index item of type {}", container.TypeName());
  }
  // For an empty container the last position is -1, so every index is out of range.
  const int64_t position = TRY(ToPosition(key, TRY(Length(container)) - 1));
  // The cast keeps bytes from 0x80 up positive where char is signed; index 0 of "A" gives the
  // number 65.
  return text != nullptr ? Value(static_cast<uint8_t>((*text)[position])) : container.At(position);
}

Result<Value> Index(Value item, Rest keys) {
  // Each key goes one level deeper, into what the key before it found; without keys the item
  // itself is returned.
  for (const Value& key : keys) item = TRY(Element(item, key));
  return item;
}

Result<Value> Slice(const Value& whole, const std::optional<Value>& from,
                    const std::optional<Value>& to) {
  const std::string* text = whole.IfTextOrBytes();
  if (text == nullptr && !whole.IsList()) {
    return Errorf("can't slice item of type {}", whole.TypeName());
  }

  const int64_t length = TRY(Length(whole));
  // The end is checked first and then bounds the start, so the length below cannot be negative.
  // Slicing "abcd" from 1 to 3 gives end 3, start 1 and the two bytes "bc".
  const int64_t end = TRY(ToPosition(to.value_or(length), length));
  const int64_t start = TRY(ToPosition(from.value_or(0), end));
  if (text != nullptr) return Value(text->substr(start, end - start));
  return Value(List(whole.Elements().begin() + start, whole.Elements().begin() + end));
}

// A blank goes between two values only if neither is a text.
std::string Print(Rest values) {
  std::string text;
  for (size_t i = 0; i < values.size(); ++i) {
    // The values 1, 2, "a" and 3 give "1 2a3".
    if (i > 0 && !values[i - 1].IsText() && !values[i].IsText()) text += ' ';
    text += NaturalText(values[i]);
  }
  return text;
}

std::string PrintLine(Rest values) {
  TextList texts;
  for (const Value& value : values) texts.push_back(NaturalText(value));
  return Join(texts, " ") + '\n';
}

std::string PrintFormatted(const RequiredText& format, Rest values) {
  return val::Sprintf(format.text, values);
}

std::string EscapeQuery(Rest values) {
  // Encoding must come first. A "%20" written in the text itself has become "%2520" by then and is
  // left alone; only real blanks turn into "+".
  return ReplaceAll(EncodePercent(Print(values)), "%20", "+");
}

const FunctionGroup& Functions() {
  // Built once, on first use, and never changed, so pointers that Find() returns into it stay
  // valid.
  static const FunctionGroup kFunctions = {
      {"not", [](const Value& value) { return !IsTrue(value); }},
      {"eq", EqualsAny},
      {"ne", [](const Value& a, const Value& b) -> Result<bool> { return !TRY(Equal(a, b)); }},
      {"lt", Ordered([](std::partial_ordering order) { return std::is_lt(order); })},
      {"le", Ordered([](std::partial_ordering order) { return std::is_lteq(order); })},
      {"gt", Ordered([](std::partial_ordering order) { return std::is_gt(order); })},
      {"ge", Ordered([](std::partial_ordering order) { return std::is_gteq(order); })},
      {"len", Length},
      {"index", Index},
      {"slice", Slice},
      {"print", Print},
      {"println", PrintLine},
      {"printf", PrintFormatted},
      {"html", [](Rest values) { return EscapeHtml(Print(values)); }},
      {"js", [](Rest values) { return EscapeScriptString(Print(values)); }},
      {"urlquery", EscapeQuery},
  };
  return kFunctions;
}

const FunctionGroup& TimeMethods() {
  // The receiver is the first parameter of each method. Month and Weekday give names as texts,
  // while Year, Day and the parts of the clock give numbers; comparing Month with 6 is therefore
  // an error.
  static const FunctionGroup kMethods = {
      {"Format",
       [](Time time, const RequiredText& layout) { return FormatTime(time, layout.text); }},
      {"Local", [](Time time) { return time.Local(); }},
      {"UTC", [](Time time) { return time.Utc(); }},
      {"Unix", [](Time time) { return time.Unix(); }},
      {"UnixMilli", [](Time time) { return time.UnixMilli(); }},
      {"Year", [](Time time) { return time.Civil().year; }},
      {"Month", [](Time time) { return FormatTime(time, "January"); }},
      {"Day", [](Time time) { return time.Civil().day; }},
      {"Weekday", [](Time time) { return FormatTime(time, "Monday"); }},
      {"Hour", [](Time time) { return time.Civil().hour; }},
      {"Minute", [](Time time) { return time.Civil().minute; }},
      {"Second", [](Time time) { return time.Civil().second; }},
  };
  return kMethods;
}

const Function* Find(const FunctionGroup& group, std::string_view name) {
  const auto found = std::ranges::find(group, name, &Function::Name);
  return found == group.end() ? nullptr : &*found;
}

// There is no host in these calls, so a function added to either table must work without one.
Result<Value> Invoke(const Context& context, const Function& function, const List& arguments) {
  return TRY(function.Invoke({.context = context, .host = nullptr, .arguments = arguments}),
             "error calling {}", function.Name());
}

}  // namespace

bool IsTrue(const Value& value) {
  if (value.IsNull()) return false;
  // NaN differs from 0 and so counts as true.
  if (value.IsBool() || IsNumeric(value)) return val::Float(value) != 0;
  if (const Duration* duration = value.IfDuration()) return duration->count() != 0;
  // A time is true whatever its value. Anything else is true if it has a length above 0; a kind
  // without a length makes Length() fail, which counts as false.
  return value.IsTime() || Length(value).value_or(0) > 0;
}

bool IsFunction(std::string_view name) {
  // "and" and "or" are known as names but are not in the table, so CallFunction() answers them
  // with an error; a caller has to handle them before it gets there.
  return name == "and" || name == "or" || Find(Functions(), name) != nullptr;
}

Result<Value> CallFunction(const Context& context, std::string_view name, const List& arguments) {
  const Function* function = Find(Functions(), name);
  if (function == nullptr) return Errorf("wrong use of {}", name);
  return Invoke(context, *function, arguments);
}

Result<Value> CallMethod(const Context& context, std::string_view name, const List& arguments) {
  // The list must not be empty: its first element is the value that the method is called on, and
  // it is passed on with the rest.
  const Value& receiver = arguments.front();
  const Function* method = receiver.IsTime() ? Find(TimeMethods(), name) : nullptr;
  if (method == nullptr) {
    return Errorf("can't evaluate field {} in type {}", name, receiver.TypeName());
  }
  return Invoke(context, *method, arguments);
}

}  // namespace velmor::templates
