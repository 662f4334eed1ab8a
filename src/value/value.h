// Value holds data whose shape users decide: decoded documents, properties, payloads and the
// results of expressions. Data of a fixed shape belongs in a record (value/record.h), and the
// conversions between kinds are in value/convert.h.
//
//   Value payload = Object{{"Name", "porch"}, {"Levels", List{1, 2.5}}};
//   payload.Set("On", true);
//   if (const std::string* name = payload["Name"].IfText()) ...

#pragma once

#include <fmt/core.h>

#include <concepts>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/duration.h"
#include "base/time.h"
#include "value/copy_on_write.h"
#include "value/decimal.h"

namespace velmor {

class Value;

namespace codec {
class ValueOutput;
}  // namespace codec

using List = std::vector<Value>;
using TextList = std::vector<std::string>;
using Object = std::map<std::string, Value, std::less<>>;

// Bytes that are not to be taken for text. JSON carries them as base64.
struct Blob {
  std::string data;

  bool operator==(const Blob&) const = default;
};

// How deep lists and objects may nest in anything that is read or written.
inline constexpr int kMaxNesting = 1000;

// Copying is cheap and gives an independent snapshot: copies share their content until one is
// changed, and may be used from different threads. Short texts and times are kept in the value
// itself, so that making one allocates nothing. A Value that was moved from is null.
class Value {
 public:
  class MemberSequence;

  enum class Kind {
    kNull,
    kBool,
    kInt,
    kUint,
    kFloat32,
    kDouble,
    kDecimal,
    kText,  // UTF-8 as a rule, but any bytes are kept.
    kBytes,
    kTime,
    kDuration,
    kList,  // Of any values, or of texts only: see IsTextList().
    kObject,
  };

  Value() noexcept;
  // NOLINTBEGIN(google-explicit-constructor)
  Value(std::nullptr_t) noexcept : Value() {}
  Value(std::same_as<bool> auto flag) : content_(std::in_place_type<bool>, flag) {}
  template <std::integral Integer>
    requires(!std::same_as<Integer, bool> && !std::same_as<Integer, char>)
  Value(Integer number)
      : content_(
            std::in_place_type<std::conditional_t<std::is_signed_v<Integer>, int64_t, uint64_t>>,
            number) {}
  template <std::floating_point Float>
  Value(Float number) : content_(std::in_place_type<Float>, number) {}
  Value(Decimal number);
  Value(std::string text);
  Value(std::string_view text);
  Value(const char* text);
  Value(Blob bytes);
  Value(Time time);
  Value(Duration duration);
  Value(List list);
  Value(const TextList& texts);
  Value(Object object);
  // NOLINTEND(google-explicit-constructor)

  // An object whose members are written in the order of `keys`, as the record that it was made
  // from writes its fields, until it is changed. Members that `keys` does not name follow in the
  // order of their keys; keys that name no member, and repeated ones, are passed over. The order
  // does not count in comparisons.
  static Value InOrder(Object members, std::span<const std::string_view> keys);

  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();

  Kind GetKind() const {
    const size_t index = content_.index();
    return index == kShortTextIndex ? Kind::kText : static_cast<Kind>(index);
  }

  // Names the kind in messages: "null", "bool", "int64", "float64", "string", "object" and so on.
  std::string_view TypeName() const;

  bool IsNull() const { return GetKind() == Kind::kNull; }
  bool IsBool() const { return GetKind() == Kind::kBool; }
  bool IsInteger() const { return GetKind() == Kind::kInt || GetKind() == Kind::kUint; }
  bool IsFloat() const { return GetKind() == Kind::kFloat32 || GetKind() == Kind::kDouble; }
  bool IsNumber() const { return IsInteger() || IsFloat(); }  // A decimal is not counted.
  bool IsText() const { return GetKind() == Kind::kText; }
  bool IsBytes() const { return GetKind() == Kind::kBytes; }
  bool IsTime() const { return GetKind() == Kind::kTime; }
  bool IsList() const { return GetKind() == Kind::kList; }
  bool IsObject() const { return GetKind() == Kind::kObject; }

  // Whether this is a list made from a TextList and not changed since. Such a list reads like any
  // other, but never equals a general one, and expressions select from it more strictly.
  bool IsTextList() const;

  // The content if the value is of exactly that kind, else null. It lasts until the value changes.
  const bool* IfBool() const { return std::get_if<bool>(&content_); }
  const int64_t* IfInt() const { return std::get_if<int64_t>(&content_); }
  const uint64_t* IfUint() const { return std::get_if<uint64_t>(&content_); }
  const float* IfFloat32() const { return std::get_if<float>(&content_); }
  const double* IfDouble() const { return std::get_if<double>(&content_); }
  const Decimal* IfDecimal() const { return std::get_if<Decimal>(&content_); }
  const Duration* IfDuration() const { return std::get_if<Duration>(&content_); }
  const Time* IfTime() const { return std::get_if<Time>(&content_); }
  const std::string* IfText() const;
  const std::string* IfBytes() const;
  const List* IfList() const;
  const Object* IfObject() const;
  // The characters of a text or the bytes of a byte string, as they stand; null for other kinds.
  const std::string* IfTextOrBytes() const;

  // The content of a list or an object; empty for any other kind.
  const List& Elements() const;
  const Object& Members() const;

  // The members of an object in the order in which they are written: that of InOrder(), or else
  // the order of their keys. None for any other kind. It lasts until the value changes.
  MemberSequence MembersInOrder() const;

  // The member of an object, or null when there is none. A member that holds null is found.
  const Value* Find(std::string_view key) const;

  // The member or element, or a null value when there is none; so steps can be chained.
  const Value& operator[](std::string_view key) const;
  const Value& At(size_t index) const;

  // The content for changing; a value of another kind first becomes an empty list or object. Do
  // not use the reference after this value has been copied.
  List& MutableList();
  Object& MutableObject();

  // Sets a member of MutableObject().
  void Set(std::string_view key, Value member);

  // Deep equality of kind and content: 1 does not equal 1.0. See val::Compare for the lenient way.
  bool operator==(const Value& other) const;

 private:
  struct Sequence {
    List elements;
    bool texts_only = false;

    bool operator==(const Sequence& other) const;
  };

  struct Mapping {
    Mapping() = default;
    explicit Mapping(Object entries) : members(std::move(entries)) {}
    // A copy points into its own members.
    Mapping(const Mapping& other);
    Mapping(Mapping&&) noexcept = default;
    Mapping& operator=(const Mapping& other) = delete;
    Mapping& operator=(Mapping&&) noexcept = default;
    ~Mapping() = default;

    bool operator==(const Mapping& other) const { return members == other.members; }

    Object members;
    // Empty when the members are written in the order of their keys.
    std::vector<const Object::value_type*> order;
  };

  explicit Value(Mapping mapping);

  // InOrder() without its checks, for the writer of records, which names each member once.
  friend class codec::ValueOutput;
  static Value WithOrder(Object members, std::vector<const Object::value_type*> order);

  template <typename T>
  const T* IfShared() const;

  // The longest text that std::string holds without allocating (what its capacity() gives when
  // empty, which not every compiler can take as a constant). Such texts are kept in place, longer
  // ones shared, so that the same text always takes the same form and comparing the variants
  // compares the texts.
  static constexpr size_t kShortText = 15;

  // In the order of Kind, and then the form of short texts.
  using Content = std::variant<std::monostate, bool, int64_t, uint64_t, float, double, Decimal,
                               CopyOnWrite<std::string>, CopyOnWrite<Blob>, Time, Duration,
                               CopyOnWrite<Sequence>, CopyOnWrite<Mapping>, std::string>;
  static constexpr size_t kShortTextIndex = std::variant_size_v<Content> - 1;

  Content content_;
};

// What MembersInOrder() gives: a range of the pairs of an Object.
class Value::MemberSequence {
 public:
  using Member = Object::value_type;

  class Iterator {
   public:
    const Member& operator*() const { return ordered_ != nullptr ? **ordered_ : *sorted_; }
    const Member* operator->() const { return &**this; }
    Iterator& operator++() {
      if (ordered_ != nullptr) {
        ++ordered_;
      } else {
        ++sorted_;
      }
      return *this;
    }
    bool operator==(const Iterator& other) const {
      return ordered_ != nullptr ? ordered_ == other.ordered_ : sorted_ == other.sorted_;
    }

   private:
    friend class MemberSequence;
    explicit Iterator(Object::const_iterator sorted) : sorted_(sorted) {}
    explicit Iterator(const Member* const* ordered) : ordered_(ordered) {}

    Object::const_iterator sorted_;
    const Member* const* ordered_ = nullptr;
  };

  MemberSequence(const Object& members, std::span<const Member* const> order)
      : members_(members), order_(order) {}

  Iterator begin() const {
    return order_.empty() ? Iterator(members_.begin()) : Iterator(order_.data());
  }
  Iterator end() const {
    return order_.empty() ? Iterator(members_.end()) : Iterator(order_.data() + order_.size());
  }
  size_t size() const { return members_.size(); }
  bool empty() const { return members_.empty(); }

 private:
  const Object& members_;
  std::span<const Member* const> order_;
};

// The natural form of a value, which "{}" also prints: "<nil>", a text as it is, "1e+06",
// "[1 2]", "map[a:1 b:2]".
std::string NaturalText(const Value& value);

// Whether lists and objects nest in `value` more than `levels` deep, a scalar being no level. A
// document that is to be written again inside others, as a listing does, must leave them room
// below kMaxNesting. Looks no deeper than `levels`.
bool NestsDeeperThan(const Value& value, int levels);

// Shows a value with its kinds, for the messages of tests.
void PrintTo(const Value& value, std::ostream* out);

}  // namespace velmor

template <>
struct fmt::formatter<velmor::Value> : fmt::formatter<fmt::string_view> {
  format_context::iterator format(const velmor::Value& value, format_context& context) const;
};
