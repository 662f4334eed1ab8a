// JSON: reading into and writing from records, Values and the other types of value/codec.h.
//
//   const Shelf shelf = TRY(json::Decode<Shelf>(body));
//   const std::string text = TRY(json::Encode(shelf, {.indent = "  "}));
//
// Bytes that are not UTF-8 become U+FFFD in both directions. A failure to read is kErrEmpty,
// kErrCutShort, kErrTooLarge (base/io.h) for a document that costs more than its bound, or carries
// a SyntaxDetail or a WrongKindDetail, or is a field's own error.

#pragma once

#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "base/io.h"
#include "value/record.h"

namespace velmor::json {

inline constexpr ErrorKind kErrEmpty{"EOF"};                // Nothing but white space.
inline constexpr ErrorKind kErrCutShort{"unexpected EOF"};  // The text ends inside a value.
// What the document makes would pass DecodeOptions::max_kept.
inline constexpr ErrorKind kErrNoRoomToKeep{"json: no room to keep what the document holds"};

struct SyntaxDetail : ErrorDetail {
  explicit SyntaxDetail(size_t bytes_read) : offset(bytes_read) {}
  size_t offset;  // The number of bytes read, the offending one included.
};

// What decoding a text of `size` bytes may cost in memory unless the caller names another bound:
// its tokens and the Values that it makes, twenty times the text, and at least enough for any
// small document whatever its shape. Documents of ordinary shapes cost a few times their size.
inline constexpr size_t kDecodeCostFactor = 20;
inline constexpr size_t kLeastDecodeCost = size_t{16} << 20;
size_t DefaultDecodeCost(size_t text_size);

// What the large documents that a process decodes at once may cost in all. Ordinary documents cost
// far less than it: records about a dozen times their text, texts of base64 about their size.
inline constexpr size_t kLargeDecodeRoom = size_t{160} << 20;

struct DecodeOptions {
  // What follows the first value is not looked at; otherwise it must be white space.
  bool first_value = false;

  // A member that no field takes is an error.
  bool refuse_unknown = false;

  // In a Value, whole numbers that fit become integers; otherwise every number is a double.
  bool integers = false;

  // The most memory that decoding may take; 0 for DefaultDecodeCost() of the text's size. Past it
  // decoding fails with kErrTooLarge. A caller whose documents are known to cost more may name
  // more. Texts of a megabyte or more are decoded only while kLargeDecodeRoom holds what they may
  // cost, and never cost more than all of it, so that many large requests at once, or one of a
  // costly shape, hold no more than that.
  size_t max_cost = 0;

  // When given, set to what the Values that decoding made hold, for a caller that keeps them.
  size_t* kept_cost = nullptr;

  // The most that the Values and records that decoding makes may hold, for a caller that must find
  // room to keep them: past it decoding fails with kErrNoRoomToKeep before it makes more.
  size_t max_kept = std::numeric_limits<size_t>::max();

  // How deep lists and objects may nest. A caller that reads a file which it must not take for
  // broken when it is merely deep may name more; its records must then hold no Value deeper than
  // kMaxNesting. One that keeps what it reads for listings names kMaxStoredNesting.
  int max_nesting = kMaxNesting;
};

// How deep a document that a store keeps may nest: the listings that hold it, an envelope around a
// list of records, still fit within kMaxNesting when they are written and read again.
inline constexpr int kMaxStoredNesting = kMaxNesting - 8;

struct EncodeOptions {
  // Puts every member and element on a line of its own, with this once for each level.
  std::string_view indent;

  // Writes "<", ">" and "&" as \u003c, \u003e and \u0026.
  bool escape_html = true;

  // The longest text to write. Escapes make a text up to six times as long as what it holds: past
  // this the encoding stops and fails with kErrTooLarge.
  size_t max_size = std::numeric_limits<size_t>::max();

  // Writes NaN and the infinities as the texts "NaN", "+Inf" and "-Inf", where they would fail the
  // encoding: for a peer that takes them as the reading store keeps them.
  bool non_finite_as_text = false;
};

// What the templates below are made of.
Status Read(std::string_view text, Readable target, const DecodeOptions& options);
Result<std::string> Write(Writable source, const EncodeOptions& options);

// Reads over what `target` holds. Malformed text leaves it untouched; a member of the wrong kind
// is passed over, so that the others are still read, and the first such is the error.
template <typename T>
Status DecodeInto(std::string_view text, T& target, const DecodeOptions& options = {}) {
  return Read(text, Readable(&target), options);
}

template <typename T>
Result<T> Decode(std::string_view text, const DecodeOptions& options = {}) {
  T target = T();
  TRY(DecodeInto(text, target, options));
  return target;
}

template <typename T>
Result<T> DecodeFirst(std::string_view text) {
  return Decode<T>(text, {.first_value = true});
}

Result<Value> Parse(std::string_view text, const DecodeOptions& options = {});

// No line feed follows the value. An Object's keys are sorted. Fails for floats that are not
// finite, unless they are to be texts.
template <typename T>
Result<std::string> Encode(const T& source, const EncodeOptions& options = {}) {
  return Write(Writable(&source), options);
}

// A text as a JSON string, with its quotes.
std::string EncodeText(std::string_view text, bool escape_html = true);

// Whether `text` is exactly one value, with any white space around it.
bool IsValid(std::string_view text);

// The first value of `text`, without white space, as a view into `text`.
Result<std::string_view> FirstValue(std::string_view text);

// The value reached by following the exact keys of `path` (decimal positions for arrays), as a view
// into `text`. Fails with kErrNotFound when there is none.
Result<std::string_view> FindValue(std::string_view text, std::span<const std::string> path);

// The value that `path` reaches as records read it, for files whose names may be spelt in any
// letter case: each key is matched without regard to case, and where several members match, at
// any step, the last in the text counts, as a member read later overrides one read before. Only
// objects are followed. Fails with kErrNotFound when there is none.
Result<std::string_view> FindValueInAnyCase(std::string_view text,
                                            std::span<const std::string> path);

// Lays out JSON anew, keeping the order of members and the spelling of numbers and texts. With
// `escape_html`, U+2028 and U+2029 are escaped too, as Encode() always writes them.
Result<std::string> Reformat(std::string_view text, const EncodeOptions& options);

// Removes the white space between tokens and changes nothing else.
Result<std::string> Compact(std::string_view text);

}  // namespace velmor::json
