// How each C++ type is read from a document and written to one. Known here are:
//
//   bool, integers (exact; fractions and overflow are refused), float, double, std::string,
//   Blob (base64), Time (RFC 3339), Duration (nanoseconds; "5m" is read too), Value, RawJson,
//   std::optional, Nullable, std::vector, std::map with text or integer keys, enumerations,
//   and records (value/record.h).
//
// Reading null empties an optional, a vector, a map or a Value and leaves anything else as it is.
//
// An enumeration is its number, unless a function beside it names its values:
//
//   constexpr auto EnumNames(Mode) {
//     return std::to_array<EnumName<Mode>>({{Mode::kOn, "on"}, {Mode::kOff, "off"}});
//   }
//
// Any other type takes a form of its own by a specialisation of Codec, or by the two members
// `Status ReadFrom(const Input&)` and `void WriteTo(Output&) const`; a record may have either or
// both. They usually end in ReadAny() and WriteAny() on something simpler.

#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/numbers.h"
#include "value/document.h"

namespace velmor {

// A member that is kept as JSON, exactly as it was read. Empty when absent; written as null then.
struct RawJson {
  std::string text;

  bool operator==(const RawJson&) const = default;
};

// A member for which absent and null differ. With OmitEmpty() it is written back as it was read.
template <typename T>
struct Nullable {
  bool present = false;
  std::optional<T> value;

  bool operator==(const Nullable&) const = default;
};

template <typename Enum>
struct EnumName {
  Enum value;
  std::string_view name;
};

// A specialisation has `static Status Read(const Input&, T&)`, `static void Write(Output&, const
// T&)` and `static bool IsEmpty(const T&)`, which says what OmitEmpty() leaves out.
template <typename T>
struct Codec;

template <typename T>
Status ReadAny(const Input& input, T& target) {
  return Codec<T>::Read(input, target);
}

template <typename T>
void WriteAny(Output& output, const T& source) {
  Codec<T>::Write(output, source);
}

namespace codec {

// The compiled halves of the templates below.
Result<int64_t> ReadSigned(const Input& input, int bits);
Result<uint64_t> ReadUnsigned(const Input& input, int bits);

template <typename T>
struct Compiled {
  static Status Read(const Input& input, T& target);
  static void Write(Output& output, const T& source);
  static bool IsEmpty(const T& source);
};

template <typename T>
concept IsCompiled =
    std::same_as<T, bool> || std::same_as<T, float> || std::same_as<T, double> ||
    std::same_as<T, std::string> || std::same_as<T, Blob> || std::same_as<T, Time> ||
    std::same_as<T, Duration> || std::same_as<T, Value> || std::same_as<T, RawJson>;

template <typename T>
concept IsInteger = std::integral<T> && !std::same_as<T, bool>;

template <typename T>
concept IsEnum = std::is_enum_v<T>;

}  // namespace codec

template <codec::IsCompiled T>
struct Codec<T> : codec::Compiled<T> {};

template <codec::IsInteger Integer>
struct Codec<Integer> {
  static Status Read(const Input& input, Integer& target) {
    if (input.IsNull()) return {};

    constexpr int kBits = sizeof(Integer) * 8;
    if constexpr (std::is_signed_v<Integer>) {
      target = static_cast<Integer>(TRY(codec::ReadSigned(input, kBits)));
    } else {
      target = static_cast<Integer>(TRY(codec::ReadUnsigned(input, kBits)));
    }
    return {};
  }
  static void Write(Output& output, const Integer& source) { output.WriteValue(source); }
  static bool IsEmpty(const Integer& source) { return source == 0; }
};

template <codec::IsEnum Enum>
struct Codec<Enum> {
  using Number = std::underlying_type_t<Enum>;
  static constexpr bool kNamed = requires { EnumNames(Enum()); };

  static Status Read(const Input& input, Enum& target) {
    if (input.IsNull()) return {};

    if constexpr (kNamed) {
      std::string name;
      TRY(ReadAny(input, name));
      for (const EnumName<Enum>& entry : EnumNames(Enum())) {
        if (entry.name != name) continue;
        target = entry.value;
        return {};
      }
      return Errorf("unknown value \"{}\"", name);
    } else {
      Number number = 0;
      TRY(ReadAny(input, number));
      target = static_cast<Enum>(number);
      return {};
    }
  }

  static void Write(Output& output, const Enum& source) {
    if constexpr (kNamed) {
      for (const EnumName<Enum>& entry : EnumNames(Enum())) {
        if (entry.value == source) return output.WriteText(entry.name);
      }
      output.Fail(Errorf("the value {} has no name", static_cast<Number>(source)));
    } else {
      WriteAny(output, static_cast<Number>(source));
    }
  }

  static bool IsEmpty(const Enum& source) { return source == Enum(); }
};

template <typename T>
struct Codec<std::optional<T>> {
  static Status Read(const Input& input, std::optional<T>& target) {
    if (input.IsNull()) {
      target.reset();
      return {};
    }
    if (!target) target = T();
    return ReadAny(input, *target);
  }
  static void Write(Output& output, const std::optional<T>& source) {
    source ? WriteAny(output, *source) : output.WriteValue(nullptr);
  }
  static bool IsEmpty(const std::optional<T>& source) { return !source; }
};

template <typename T>
struct Codec<Nullable<T>> {
  static Status Read(const Input& input, Nullable<T>& target) {
    target.present = true;
    return ReadAny(input, target.value);
  }
  static void Write(Output& output, const Nullable<T>& source) { WriteAny(output, source.value); }
  static bool IsEmpty(const Nullable<T>& source) { return !source.present && !source.value; }
};

// Reading replaces the elements. The list is counted against the document's bound as it grows,
// at once where its length is known.
template <typename T>
struct Codec<std::vector<T>> {
  static Status Read(const Input& input, std::vector<T>& target) {
    target.clear();
    if (const std::optional<size_t> count = input.CountElements(); count && *count > 0) {
      TRY(input.Spend(*count * sizeof(T)));
      target.reserve(*count);
    }
    return input.ForEachElement([&input, &target](const Input& source) -> Status {
      if (target.size() == target.capacity()) {
        TRY(input.Spend(std::max<size_t>(target.capacity(), 1) * sizeof(T)));
      }
      T element = T();
      TRY(ReadAny(source, element));
      target.push_back(std::move(element));
      return {};
    });
  }
  static void Write(Output& output, const std::vector<T>& source) {
    output.BeginList();
    for (const T& element : source) WriteAny(output, element);
    output.EndList();
  }
  static bool IsEmpty(const std::vector<T>& source) { return source.empty(); }
};

// Reading adds to the entries that are there.
template <typename Key, typename T, typename Less>
struct Codec<std::map<Key, T, Less>> {
  static Status Read(const Input& input, std::map<Key, T, Less>& target) {
    if (input.IsNull()) target.clear();
    return input.ForEachMember([&target](std::string_view key, const Input& source) -> Status {
      // A node of the tree holds its links and colour beside the entry.
      TRY(source.Spend(sizeof(typename std::map<Key, T, Less>::value_type) + 32));
      T& entry = target[TRY(ReadKey(key))] = T();
      return ReadAny(source, entry);
    });
  }
  static void Write(Output& output, const std::map<Key, T, Less>& source) {
    output.BeginObject();
    for (const auto& [key, entry] : source) {
      if constexpr (std::integral<Key>) {
        output.WriteKey(std::to_string(key));
      } else {
        output.WriteKey(key);
      }
      WriteAny(output, entry);
    }
    output.EndObject();
  }
  static bool IsEmpty(const std::map<Key, T, Less>& source) { return source.empty(); }

 private:
  static Result<Key> ReadKey(std::string_view text) {
    if constexpr (std::integral<Key>) {
      return ParseInt<Key>(text);
    } else {
      return Key(text);
    }
  }
};

// Refers to an object of any readable type, so that formats need not be templates.
class Readable {
 public:
  Readable() = default;
  template <typename T>
  explicit Readable(T* target) : target_(target), read_(&ReadErased<T>) {}

  Status Read(const Input& input) const { return read_(input, target_); }

 private:
  template <typename T>
  static Status ReadErased(const Input& input, void* target) {
    return ReadAny(input, *static_cast<T*>(target));
  }

  void* target_ = nullptr;
  Status (*read_)(const Input&, void*) = nullptr;
};

// Refers to an object of any writable type.
class Writable {
 public:
  Writable() = default;
  template <typename T>
  explicit Writable(const T* source)
      : source_(source), write_(&WriteErased<T>), is_empty_(&IsEmptyErased<T>) {}

  void Write(Output& output) const { write_(output, source_); }
  bool IsEmpty() const { return is_empty_(source_); }

 private:
  template <typename T>
  static void WriteErased(Output& output, const void* source) {
    WriteAny(output, *static_cast<const T*>(source));
  }
  template <typename T>
  static bool IsEmptyErased(const void* source) {
    return Codec<T>::IsEmpty(*static_cast<const T*>(source));
  }

  const void* source_ = nullptr;
  void (*write_)(Output&, const void*) = nullptr;
  bool (*is_empty_)(const void*) = nullptr;
};

}  // namespace velmor
