// JSON paths inside expressions: `$.a[0]`, `$..b`, `@.items[?(@.n > 1)]`, and the placeholders
// that name their matches in an object literal.

#pragma once

#include <optional>
#include <variant>
#include <vector>

#include "value/expression/term.h"

namespace velmor::expression {

struct Path {
  // `.name`, `[key]` and `(key)`: the only selector that matches at most one value.
  struct Key {
    Term key;
  };
  struct Union {
    std::vector<Term> keys;
  };
  struct Range {
    std::optional<Term> start, end, step;
  };
  // `*` is a filter whose condition is true.
  struct Filter {
    Term condition;
  };
  // `..`: a value and everything below it.
  struct Descent {};

  using Selector = std::variant<Key, Union, Range, Filter, Descent>;

  bool from_current = false;  // It starts with `@`, not with `$`.
  std::vector<Selector> selectors;
};

// A path of keys alone gives its one value or fails. Any other gives the list of its matches, and
// whatever fails on the way is only no match.
Term PathValue(Path path);

// One member for each match of `path`, named by `key` with its placeholders filled.
MemberMaker MembersFromMatches(Term key, Path path);

// `#n`, or `#` without a position. Only for the key of MembersFromMatches().
Term Placeholder(std::optional<size_t> wildcard);

}  // namespace velmor::expression
