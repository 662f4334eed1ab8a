// Operations on whole documents held as Values: decoding, normalising, merging and printing.

#pragma once

#include <functional>
#include <string_view>

#include "base/io.h"
#include "base/result.h"
#include "value/value.h"

namespace velmor::val {

// Decode a text or bytes; any other kind is an error.
Result<Value> UnmarshalJson(const Value& source);
Result<Value> UnmarshalYaml(const Value& source);

// Decodes bytes that start with "{" or "[" as JSON, and everything else as YAML.
Result<Value> UnmarshalObject(const Value& source);

// For documents read from files: lists of texts and bytes become general lists, at any depth.
Value NormalizeJson(const Value& value);

// What NormalizeJsonValue() makes of NaN and the infinities: JSON text has no form for them, but a
// form that carries floating-point numbers, as the jq runner's messages do, keeps them numbers, so
// that they compare as numbers.
enum class NonFinite { kAsText, kAsNumber };

// For values that leave as JSON: times (in UTC), decimals and bytes become texts, at any depth, as
// do NaN and the infinities ("NaN", "+Inf", "-Inf") unless they are kept as numbers; objects are
// written in the order of their keys. A value moved in is changed where it stands.
Value NormalizeJsonValue(Value value, NonFinite non_finite = NonFinite::kAsText);

// Merges `source` into `destination`: objects key by key, lists by appending, while scalar and null
// members replace. A null source changes nothing and a null destination becomes the source. Fails
// where a list or an object meets something of another kind; what was merged until then stays.
Status MergeJson(Value& destination, const Value& source);

// Applies a JSON merge patch (RFC 7396): null removes a member, and lists replace.
Value MergePatch(Value target, const Value& patch);

// Hands `change` each member of `object` whose name is `name` in any letter case, or one so named
// that it adds when there is none; what is no object becomes one. For files whose reader takes
// names in any case, where a spelling left unchanged could undo the change.
void ChangeMemberInAnyCase(Value& object, std::string_view name,
                           const std::function<void(Value& member)>& change);

// Writes JSON indented by two blanks, without a final line feed. A text or bytes are taken to hold
// JSON and are decoded first. A failure of `out` is ignored.
Status PrettyPrintJson(Writer& out, const Value& value);

}  // namespace velmor::val
