/*
 * Stores a value of one of thirteen kinds in a variant and builds, compares, reads, changes and
 * prints it. Longer texts, bytes, lists and objects sit behind CopyOnWrite, the rest in the
 * variant itself. When the kind doesn't fit, readers answer with a null pointer, a shared null or
 * an empty container, while the mutable accessors turn the value into the kind they need. An
 * object may keep its own order as pointers into its map, which must be rebuilt when the map is
 * copied and dropped when it is changed.
 */
#include "value/value.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <ostream>

#include "base/duration_text.h"
#include "base/numbers.h"

namespace velmor {
namespace {

const Value& NullValue() {
  static const Value kNull;
  return kNull;
}

// Null falls to the default, so a list of 1 and null reads `[1 <nil>]`. Lists and objects are kept
// out by the callers.
std::string ScalarText(const Value& value) {
  switch (value.GetKind()) {
    case Value::Kind::kBool:
      return *value.IfBool() ? "true" : "false";
    case Value::Kind::kInt:
      return std::to_string(*value.IfInt());
    case Value::Kind::kUint:
      return std::to_string(*value.IfUint());
    case Value::Kind::kFloat32:
      return FormatFloatGeneral(*value.IfFloat32());
    case Value::Kind::kDouble:
      return FormatFloatGeneral(*value.IfDouble());
    case Value::Kind::kDecimal:
      return value.IfDecimal()->ShortestText();
    case Value::Kind::kText:
      return *value.IfText();
    case Value::Kind::kBytes:
      return *value.IfBytes();
    case Value::Kind::kTime:
      return FormatRfc3339Nano(*value.IfTime());
    case Value::Kind::kDuration:
      return FormatDuration(*value.IfDuration());
    default:
      return "<nil>";
  }
}

std::string TypedScalarText(const Value& value) {
  return fmt::format("{}({})", value.TypeName(), ScalarText(value));
}

// At most one of the loops adds anything, as only lists have elements and only objects have
// members. An object with the list 1, 2 under "a" gives `map[a:[1 2]]`. The depth limit bounds the
// recursion, with "..." for what lies deeper.
void AppendNatural(const Value& value, std::string (*scalar_text)(const Value&), int depth,
                   std::string& out) {
  if (depth > kMaxNesting) {
    out += "...";
    return;
  }
  if (!value.IsList() && !value.IsObject()) {
    out += scalar_text(value);
    return;
  }

  out += value.IsList() ? "[" : "map[";
  std::string_view separator;
  for (const Value& element : value.Elements()) {
    out += std::exchange(separator, " ");
    AppendNatural(element, scalar_text, depth + 1, out);
  }
  for (const auto& [key, member] : value.Members()) {
    out.append(std::exchange(separator, " ")).append(key).append(":");
    AppendNatural(member, scalar_text, depth + 1, out);
  }
  out += ']';
}

}  // namespace

Value::Value() noexcept = default;
Value::Value(Decimal number) : content_(std::move(number)) {}
Value::Value(std::string text) {
  // The layout depends on the size alone, so equal texts always use the same alternative.
  // operator== relies on this, since it compares the variants directly.
  if (text.size() <= kShortText) {
    content_.emplace<kShortTextIndex>(std::move(text));
  } else {
    content_.emplace<CopyOnWrite<std::string>>(std::move(text));
  }
}
Value::Value(std::string_view text) : Value(std::string(text)) {}
Value::Value(const char* text) : Value(std::string(text)) {}
Value::Value(Blob bytes) : content_(CopyOnWrite(std::move(bytes))) {}
Value::Value(Time time) : content_(time) {}
Value::Value(Duration duration) : content_(duration) {}
Value::Value(List list) : content_(CopyOnWrite(Sequence{.elements = std::move(list)})) {}
Value::Value(const TextList& texts)
    : content_(
          CopyOnWrite(Sequence{.elements = List(texts.begin(), texts.end()), .texts_only = true})) {
}
Value::Value(Object object) : content_(CopyOnWrite(Mapping(std::move(object)))) {}

// The pointers in `other.order` lead into the other map, so each is looked up again by key in the
// new one. Copying them as they are would leave them dangling once `other` is gone.
Value::Mapping::Mapping(const Mapping& other) : members(other.members) {
  order.reserve(other.order.size());
  for (const Object::value_type* member : other.order) {
    order.push_back(&*members.find(member->first));
  }
}

Value::Value(Mapping mapping) : content_(CopyOnWrite(std::move(mapping))) {}

// The pointers in `order` must lead into `members` itself; they are expected to stay valid while
// the map is moved into the mapping.
Value Value::WithOrder(Object members, std::vector<const Object::value_type*> order) {
  Mapping mapping(std::move(members));
  // Members in the order of the map need no order of their own.
  if (!std::ranges::equal(order, mapping.members, {}, {},
                          [](const Object::value_type& member) { return &member; })) {
    mapping.order = std::move(order);
  }
  return Value(std::move(mapping));
}

// Unknown keys are ignored. With members a, b, c and the keys c, x, a, c, `named` is c, a, c and
// the final order c, a, b.
Value Value::InOrder(Object members, std::span<const std::string_view> keys) {
  // The keys of the map itself, in its order, need no order of their own.
  const bool sorted =
      keys.size() == members.size() &&
      std::ranges::equal(keys, members, {}, {}, [](const auto& member) { return member.first; });
  Mapping mapping(std::move(members));
  if (sorted) return Value(std::move(mapping));

  using Member = Object::value_type;
  std::vector<const Member*> named;
  named.reserve(keys.size());
  for (const std::string_view key : keys) {
    const auto found = mapping.members.find(key);
    if (found != mapping.members.end()) named.push_back(&*found);
  }
  // Repeated keys keep their first place, and members not named follow in the order of the map.
  std::vector<const Member*> placed = named;
  // Sorted by address, only to make lookups quick; the order of the result comes from `named`,
  // with `taken` marking members already placed.
  std::ranges::sort(placed);
  placed.erase(std::unique(placed.begin(), placed.end()), placed.end());
  std::vector<bool> taken(placed.size(), false);
  std::vector<const Member*>& order = mapping.order;
  order.reserve(mapping.members.size());
  for (const Member* member : named) {
    const auto index = std::ranges::lower_bound(placed, member) - placed.begin();
    if (!taken[index]) order.push_back(member);
    taken[index] = true;
  }
  for (const Member& member : mapping.members) {
    if (!std::ranges::binary_search(placed, &member)) order.push_back(&member);
  }
  return Value(std::move(mapping));
}

Value::Value(const Value& other) = default;
// Leaves `other` null rather than in an unspecified state.
Value::Value(Value&& other) noexcept : content_(std::exchange(other.content_, std::monostate())) {}
Value::~Value() = default;

// Both assignments take the new content first, since `other` may lie inside this value.
Value& Value::operator=(const Value& other) { return *this = Value(other); }

// Moving a value onto itself keeps it, as the content goes out into a temporary and comes back.
Value& Value::operator=(Value&& other) noexcept {
  content_ = std::exchange(other.content_, std::monostate());
  return *this;
}

std::string_view Value::TypeName() const {
  // Indexed by Kind, so the names must follow its order. The size stops before kShortTextIndex
  // because short text has no kind of its own and is a "string" too.
  static constexpr std::array<std::string_view, kShortTextIndex> kNames = {
      "null",   "bool",  "int64", "uint64",   "float32", "float64", "decimal",
      "string", "bytes", "time",  "duration", "array",   "object"};
  return kNames[static_cast<size_t>(GetKind())];
}

template <typename T>
const T* Value::IfShared() const {
  const auto* shared = std::get_if<CopyOnWrite<T>>(&content_);
  return shared != nullptr ? &shared->Get() : nullptr;
}

bool Value::IsTextList() const { return IsList() && IfShared<Sequence>()->texts_only; }

const std::string* Value::IfText() const {
  if (const auto* short_text = std::get_if<kShortTextIndex>(&content_)) return short_text;
  return IfShared<std::string>();
}
const std::string* Value::IfBytes() const { return IsBytes() ? &IfShared<Blob>()->data : nullptr; }
const List* Value::IfList() const { return IsList() ? &IfShared<Sequence>()->elements : nullptr; }
const Object* Value::IfObject() const {
  const Mapping* mapping = IfShared<Mapping>();
  return mapping != nullptr ? &mapping->members : nullptr;
}
const std::string* Value::IfTextOrBytes() const { return IsText() ? IfText() : IfBytes(); }

// Other kinds give an empty list, so callers such as AppendNatural can loop without asking for the
// kind.
const List& Value::Elements() const {
  static const List kNone;
  return IsList() ? *IfList() : kNone;
}

const Object& Value::Members() const {
  static const Object kNone;
  return IsObject() ? *IfObject() : kNone;
}

Value::MemberSequence Value::MembersInOrder() const {
  const Mapping* mapping = IfShared<Mapping>();
  if (mapping == nullptr) return {Members(), {}};
  return {mapping->members, mapping->order};
}

const Value* Value::Find(std::string_view key) const {
  const Object& members = Members();
  const auto found = members.find(key);
  return found != members.end() ? &found->second : nullptr;
}

// Absent keys and values that are not objects read as null, so lookups can be chained. Use Find to
// tell an absent member from a null one.
const Value& Value::operator[](std::string_view key) const {
  const Value* member = Find(key);
  return member != nullptr ? *member : NullValue();
}

const Value& Value::At(size_t index) const {
  return index < Elements().size() ? Elements()[index] : NullValue();
}

// Anything but a list is discarded for an empty one. The flag is cleared at once, because the
// caller may put any kind of value through the reference.
List& Value::MutableList() {
  if (!IsList()) *this = List();
  Sequence& sequence = std::get<CopyOnWrite<Sequence>>(content_).Mutable();
  sequence.texts_only = false;
  return sequence.elements;
}

Object& Value::MutableObject() {
  if (!IsObject()) *this = Object();
  // The order cannot follow changes made through the reference.
  Mapping& mapping = std::get<CopyOnWrite<Mapping>>(content_).Mutable();
  mapping.order.clear();
  return mapping.members;
}

// Replaces a member that exists already. On a value that is not an object the old content is lost,
// and on one that is, any order of its own.
void Value::Set(std::string_view key, Value member) {
  MutableObject().insert_or_assign(std::string(key), std::move(member));
}

// The flag counts too: a sequence marked texts_only differs from an unmarked one with the same
// elements.
bool Value::Sequence::operator==(const Sequence& other) const = default;

// Different alternatives never compare equal, so an int64 1 is not equal to a float64 1.
bool Value::operator==(const Value& other) const { return content_ == other.content_; }

std::string NaturalText(const Value& value) {
  // A scalar is its own text, made once rather than copied into another.
  if (!value.IsList() && !value.IsObject()) return ScalarText(value);
  std::string text;
  AppendNatural(value, ScalarText, 0, text);
  return text;
}

// Each list or object counts as a level, even an empty one: a list within a list nests deeper than
// 1 but not deeper than 2. The descent stops when the levels run out, so very deep values can't
// exhaust the stack.
bool NestsDeeperThan(const Value& value, int levels) {
  if (!value.IsList() && !value.IsObject()) return false;
  if (levels <= 0) return true;
  const auto deeper = [levels](const Value& part) { return NestsDeeperThan(part, levels - 1); };
  return std::ranges::any_of(value.Elements(), deeper) ||
         std::ranges::any_of(value.Members(),
                             [&](const auto& member) { return deeper(member.second); });
}

// Adds the type to each scalar and marks text lists, so values that differ only in type don't
// print alike.
void PrintTo(const Value& value, std::ostream* out) {
  std::string text = value.IsTextList() ? "texts" : "";
  AppendNatural(value, TypedScalarText, 0, text);
  *out << text;
}

}  // namespace velmor

// Passing the text to the string formatter makes width and alignment work as for strings.
fmt::format_context::iterator fmt::formatter<velmor::Value>::format(const velmor::Value& value,
                                                                    format_context& context) const {
  return formatter<string_view>::format(velmor::NaturalText(value), context);
}
