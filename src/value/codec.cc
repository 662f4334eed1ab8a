/*
 * Reads and writes the basic types for which codec.h only declares the functions.
 * Compiled<T>::Read() deals with null and with the types that take a whole subtree, and passes the
 * rest to the ReadPresent() overload for the type. The overloads check the shape of the input,
 * convert its text, and count longer texts against the document's bound.
 */
#include "value/codec.h"

#include <cmath>

#include "base/duration_text.h"
#include "base/encoding.h"

namespace velmor::codec {
namespace {

using Shape = Input::Shape;

// The text of a scalar that must have the given shape, or may have any in a lenient document.
Result<std::string> ScalarText(const Input& input, Shape shape, std::string_view type) {
  // Leniency lets one scalar stand for another, such as the text "8080" for a number. A list or an
  // object is refused even then.
  const Shape found = input.GetShape();
  const bool scalar = found != Shape::kList && found != Shape::kObject;
  if (found != shape && !(scalar && input.Options().lenient)) return input.WrongKind(type);
  return input.Text();
}

// Tells a number out of range from something that is no number. 300 read as uint8 is reported as
// "number 300", while the lenient text "abc" is the wrong kind.
Error NumberDoesNotFit(const Input& input, std::string type) {
  if (input.GetShape() != Shape::kNumber) return input.WrongKind(type);

  WrongKindDetail detail;
  detail.found = "number " + input.Text();
  detail.expected = std::move(type);
  return WrongKindError(std::move(detail));
}

Status ReadPresent(const Input& input, bool& target) {
  const auto flag = ParseBool(TRY(ScalarText(input, Shape::kBool, "bool")));
  if (!flag) return input.WrongKind("bool");
  target = *flag;
  return {};
}

template <std::floating_point Float>
Status ReadPresent(const Input& input, Float& target) {
  const char* type = std::same_as<Float, float> ? "float32" : "float64";
  const auto number = ParseFloat(TRY(ScalarText(input, Shape::kNumber, type)));
  // A number that becomes infinite only by narrowing is refused: 1e39 is finite as a double but
  // not as a float. One that was infinite before passes.
  if (!number || std::isinf(static_cast<Float>(*number)) != std::isinf(*number)) {
    return NumberDoesNotFit(input, type);
  }
  target = static_cast<Float>(*number);
  return {};
}

// A text longer than a string holds in place costs a block of its own.
Status SpendOnText(const Input& input, size_t size) {
  constexpr size_t kInPlace = 15;
  // 15 characters cost nothing; 16 cost 17, with the closing zero byte.
  return size > kInPlace ? input.Spend(size + 1) : Status();
}

Status ReadPresent(const Input& input, std::string& target) {
  target = TRY(ScalarText(input, Shape::kText, "string"));
  return SpendOnText(input, target.size());
}

Status ReadPresent(const Input& input, Blob& target) {
  // A list of numbers is taken as bytes, so 256 in it is an error and null gives 0. Reading the
  // vector has already counted its memory, and the target changes only once the whole list is
  // read.
  if (input.GetShape() == Shape::kList) {
    std::vector<uint8_t> bytes;
    TRY(ReadAny(input, bytes));
    target.data.assign(bytes.begin(), bytes.end());
    return {};
  }
  if (input.GetShape() != Shape::kText) return input.WrongKind("bytes");

  // An input of text shape may already hold bytes, which are taken as they are. Only real text is
  // decoded.
  const Value value = TRY(input.ToValue());
  target.data = value.IsBytes() ? *value.IfBytes() : TRY(DecodeBase64(input.Text()));
  return SpendOnText(input, target.data.size());
}

Status ReadPresent(const Input& input, Time& target) {
  if (input.GetShape() != Shape::kText) return input.WrongKind("time");

  const Value value = TRY(input.ToValue());
  target = value.IsTime() ? *value.IfTime() : TRY(ParseRfc3339(input.Text()));
  return {};
}

Status ReadPresent(const Input& input, Duration& target) {
  // The shape decides here, not leniency: a text goes to ParseDuration() even if it holds only
  // digits.
  const bool with_units = input.GetShape() == Shape::kText;
  target = with_units ? TRY(ParseDuration(input.Text())) : Duration(TRY(ReadSigned(input, 64)));
  return {};
}

}  // namespace

Result<int64_t> ReadSigned(const Input& input, int bits) {
  const std::string type = "int" + std::to_string(bits);
  const auto number = ParseInt(TRY(ScalarText(input, Shape::kNumber, type)));
  // For 8 bits the shift by 56 leaves 127, and the lowest value is then -128. `bits` must be from
  // 1 to 64, as a shift by 64 is undefined. Codec<Integer> narrows the result unchecked and relies
  // on this test.
  const int64_t highest = std::numeric_limits<int64_t>::max() >> (64 - bits);
  if (!number || *number > highest || *number < -highest - 1) return NumberDoesNotFit(input, type);
  return *number;
}

Result<uint64_t> ReadUnsigned(const Input& input, int bits) {
  const std::string type = "uint" + std::to_string(bits);
  const auto number = ParseInt<uint64_t>(TRY(ScalarText(input, Shape::kNumber, type)));
  const uint64_t highest = std::numeric_limits<uint64_t>::max() >> (64 - bits);
  if (!number || *number > highest) return NumberDoesNotFit(input, type);
  return *number;
}

template <typename T>
Status Compiled<T>::Read(const Input& input, T& target) {
  if constexpr (std::same_as<T, Value>) {
    target = TRY(input.ToValue());
  } else if constexpr (std::same_as<T, RawJson>) {
    target.text = TRY(input.ToJson());
    TRY(SpendOnText(input, target.text.size()));
  } else if (!input.IsNull()) {
    // The overloads check the shape first, so null has to be let through before they are called.
    return ReadPresent(input, target);
  }
  return {};
}

template <typename T>
void Compiled<T>::Write(Output& output, const T& source) {
  if constexpr (std::same_as<T, std::string>) {
    output.WriteText(source);
  } else if constexpr (std::same_as<T, RawJson>) {
    source.text.empty() ? output.WriteValue(nullptr) : output.WriteJson(source.text);
  } else {
    output.WriteValue(source);
  }
}

template <typename T>
bool Compiled<T>::IsEmpty(const T& source) {
  // False, 0.0 and the empty string equal T() and so count as empty, even when they were set on
  // purpose.
  return source == T();
}

// This list must match IsCompiled in codec.h: a type named only there compiles but does not link.
// Each type except Value and RawJson also needs a ReadPresent() overload.
template struct Compiled<bool>;
template struct Compiled<float>;
template struct Compiled<double>;
template struct Compiled<std::string>;
template struct Compiled<Blob>;
template struct Compiled<Time>;
template struct Compiled<Duration>;
template struct Compiled<Value>;
template struct Compiled<RawJson>;

}  // namespace velmor::codec
