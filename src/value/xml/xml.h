// XML documents as trees of Values, for replies whose shape the reader looks up by paths:
//
//   const Value reply = TRY(xml::Parse(body));
//   for (const Value& profile : xml::ValuesAt(reply, "Envelope.Body.GetProfilesResponse.Profiles"))
//
// An element is keyed by its local name, the prefix dropped, and an attribute by "-" and its
// local name. An element with neither attributes nor child elements is its text, trimmed of white
// space; one with either is an Object that keeps its own text, if any, under "#text". Siblings of
// one name make a List in document order. Every value is text: nothing becomes a number.

#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "value/value.h"

namespace velmor::xml {

inline constexpr ErrorKind kErrPathDoesNotExist{"Path does not exist"};
inline constexpr size_t kMaxDepth = 64;

// The document as an Object of its root element. Fails with the reader's error for text that is
// not well-formed XML, for a document without an element, and for nesting beyond kMaxDepth; and
// with kErrTooLarge (base/io.h), before it is read, for one so dense in elements and attributes
// that reading it may cost more than decoding a JSON text of its size may
// (json::DefaultDecodeCost(), twenty times the text). No entity is loaded from outside.
Result<Value> Parse(std::string_view text);

// Everything at a path of local names joined by ".", such as "Envelope.Body.Fault". A step into a
// List applies to each member, and Lists at the end are given member by member. Finding nothing is
// an empty list.
std::vector<Value> ValuesAt(const Value& tree, std::string_view path);

// The first value at the path; fails with kErrPathDoesNotExist.
Result<Value> FirstAt(const Value& tree, std::string_view path);

// The first value at the path when it is text; else the empty text.
std::string TextAt(const Value& tree, std::string_view path);

// A text to insert into an element or an attribute.
std::string Escape(std::string_view text);

}  // namespace velmor::xml
