// Records: structs of a fixed shape, with one table of fields that serves reading and writing.
//
//   struct Shelf {
//     std::string id;
//     std::optional<int> num_order;
//
//     static constexpr auto kFields = Fields(Field("Id", &Shelf::id),
//                                            Field("NumOrder", &Shelf::num_order).OmitEmpty());
//   };
//
// Fields are written in the table's order. On reading, a key selects the field of exactly that
// name, else the first that differs only in letter case; other keys are ignored, and fields that
// are absent keep what they held. value/codec.h lists the types that a field may have.

#pragma once

#include <array>
#include <span>
#include <string_view>

#include "value/codec.h"

namespace velmor {

namespace codec {

struct FieldTraits {
  std::string_view name;
  bool omit_empty = false;
  bool null_if_empty = false;
  bool quoted = false;
};

// A field of one particular record; `Reference` is Readable or Writable.
template <typename Reference>
struct BoundField {
  FieldTraits traits;
  Reference member;
};

Status ReadFields(const Input& input, std::span<const BoundField<Readable>> fields);
void WriteFields(Output& output, std::span<const BoundField<Writable>> fields);

// Any number of fields. `Bind(record, next)` stores them from `next` on, and advances it.
template <size_t Count, typename Binder>
struct FieldTable {
  static constexpr size_t kCount = Count;
  Binder Bind;  // NOLINT(readability-identifier-naming): called like Field's function.
};

template <size_t Count, typename Binder>
constexpr FieldTable<Count, Binder> MakeFieldTable(Binder binder) {
  return {binder};
}

template <typename Reference, typename Record>
auto BindFields(Record& record) {
  std::array<BoundField<Reference>, decltype(Record::kFields)::kCount> fields;
  BoundField<Reference>* next = fields.data();
  Record::kFields.Bind(record, next);
  return fields;
}

template <typename T>
concept HasFields = requires { T::kFields; };
template <typename T>
concept ReadsItself = requires(T& target, const Input& input) { target.ReadFrom(input); };
template <typename T>
concept WritesItself = requires(const T& source, Output& output) { source.WriteTo(output); };
template <typename T>
concept IsRecord = HasFields<T> || ReadsItself<T> || WritesItself<T>;

}  // namespace codec

template <typename Record, typename Member>
class Field {
 public:
  static constexpr size_t kCount = 1;

  constexpr Field(std::string_view name, Member Record::*member)
      : traits_{.name = name}, member_(member) {}

  // Not written when it is false, zero, empty, null or an optional without a value.
  constexpr Field OmitEmpty() const { return With(&codec::FieldTraits::omit_empty); }

  // Written as null when it is empty in that sense.
  constexpr Field NullIfEmpty() const { return With(&codec::FieldTraits::null_if_empty); }

  // Read and written as a text that holds the JSON of the member, as "12" for 12.
  constexpr Field Quoted() const { return With(&codec::FieldTraits::quoted); }

  template <typename Owner, typename Reference>
  void Bind(Owner& record, codec::BoundField<Reference>*& next) const {
    *next++ = {traits_, Reference(&(record.*member_))};
  }

 private:
  constexpr Field With(bool codec::FieldTraits::*flag) const {
    Field changed = *this;
    changed.traits_.*flag = true;
    return changed;
  }

  codec::FieldTraits traits_;
  Member Record::*member_;
};

// Makes a table of any mix of Field(), Embed() and the kFields of base classes.
template <typename... Entries>
constexpr auto Fields(Entries... entries) {
  return codec::MakeFieldTable<(Entries::kCount + ... + 0)>(
      [entries...]([[maybe_unused]] auto& record, [[maybe_unused]] auto*& next) {
        (entries.Bind(record, next), ...);
      });
}

// The fields of a member that is a record itself, as if they were the outer record's own.
template <typename Record, typename Inner>
constexpr auto Embed(Inner Record::*member) {
  return codec::MakeFieldTable<decltype(Inner::kFields)::kCount>(
      [member](auto& record, auto*& next) { Inner::kFields.Bind(record.*member, next); });
}

// Read and write a record by its table; for a ReadFrom() or WriteTo() that adds to that.
template <typename Record>
Status ReadFields(const Input& input, Record& record) {
  return codec::ReadFields(input, codec::BindFields<Readable>(record));
}
template <typename Record>
void WriteFields(Output& output, const Record& record) {
  codec::WriteFields(output, codec::BindFields<Writable>(record));
}

template <codec::IsRecord Record>
struct Codec<Record> {
  static Status Read(const Input& input, Record& target) {
    if constexpr (codec::ReadsItself<Record>) {
      return target.ReadFrom(input);
    } else {
      return ReadFields(input, target);
    }
  }

  static void Write(Output& output, const Record& source) {
    if constexpr (codec::WritesItself<Record>) {
      source.WriteTo(output);
    } else {
      WriteFields(output, source);
    }
  }

  // A record is never empty unless it has an IsEmpty() that says so.
  static bool IsEmpty([[maybe_unused]] const Record& source) {
    if constexpr (requires { source.IsEmpty(); }) return source.IsEmpty();
    return false;
  }
};

namespace codec {

Status ReadValue(const Value& value, Readable target, const ReadOptions& options);
Result<Value> BuildValue(Writable source);

}  // namespace codec

// Reads a record, or any other known type, from a Value, over what `target` holds.
template <typename T>
Status FromValueInto(const Value& value, T& target, const ReadOptions& options = {}) {
  return codec::ReadValue(value, Readable(&target), options);
}

template <typename T>
Result<T> FromValue(const Value& value, const ReadOptions& options = {}) {
  T target = T();
  TRY(FromValueInto(value, target, options));
  return target;
}

// Makes a Value of a record or any other known type. Integers, bytes and times keep their kinds.
template <typename T>
Result<Value> ToValue(const T& source) {
  return codec::BuildValue(Writable(&source));
}

}  // namespace velmor
