#include "value/expression/path.h"

#include <algorithm>
#include <limits>

#include "base/text.h"
#include "value/expression/operators.h"

namespace velmor::expression {
namespace {

constexpr int64_t kOpenEnd = std::numeric_limits<int32_t>::max();

struct Match {
  Value value;

  // What each wildcard on the way matched: a key or a position as text, for a descent a list of
  // those. Filled only where placeholders need it.
  List wildcards;
};

bool IsGeneralList(const Value& value) { return value.IsList() && !value.IsTextList(); }

Result<int64_t> ToPosition(const Value& key) {
  if (const std::optional<double> number = AsNumber(key)) return val::TruncateToInt64(*number);
  return Errorf("expected number but got {} ({})", key, key.TypeName());
}

Result<Value> SelectChild(const Value& container, const Value& key) {
  if (container.IsObject()) {
    if (const Value* member = container.Find(NaturalText(key))) return *member;
    return Errorf("unknown key {}", key);
  }
  if (!IsGeneralList(container)) {
    return Errorf("cannot select {} from a value of type {}", key, container.TypeName());
  }

  const int64_t position = TRY(ToPosition(key));
  if (position < 0 || position >= std::ssize(container.Elements())) {
    return Errorf("index {} out of bounds", position);
  }
  return container.At(position);
}

template <typename Visitor>
void ForEachChild(const Value& container, Visitor visit) {
  for (const auto& [key, member] : container.Members()) visit(key, member);
  if (!IsGeneralList(container)) return;

  size_t position = 0;
  for (const Value& element : container.Elements()) visit(std::to_string(position++), element);
}

// Applies one selector to one match, and collects the matches that follow from it.
class Selection {
 public:
  Selection(const Scope& scope, const Match& from, bool track, std::vector<Match>& found)
      : scope_(scope.WithCurrent(from.value)), from_(from), track_(track), found_(found) {}

  void operator()(const Path::Key& selector) const {
    const Result<Value> key = selector.key.Evaluate(scope_);
    if (!key) return;
    if (const Result<Value> child = SelectChild(from_.value, *key)) {
      found_.push_back({*child, from_.wildcards});
    }
  }

  void operator()(const Path::Union& selector) const {
    for (const Term& term : selector.keys) {
      const Result<Value> key = term.Evaluate(scope_);
      if (!key) continue;
      if (const Result<Value> child = SelectChild(from_.value, *key))
        Add(NaturalText(*key), *child);
    }
  }

  void operator()(const Path::Range& selector) const {
    const Result<int64_t> start = Bound(selector.start, 0);
    const Result<int64_t> end = Bound(selector.end, kOpenEnd);
    const Result<int64_t> step = Bound(selector.step, 1);
    if (!IsGeneralList(from_.value) || !start || !end || !step || *end < *start) return;

    const int64_t size = std::ssize(from_.value.Elements());
    const auto within = [size](int64_t bound) {
      return std::clamp<int64_t>(bound < 0 ? bound + size : bound, 0, size);
    };
    const int64_t low = within(*start);
    const int64_t high = within(*end);
    const int64_t stride = *step == 0 ? 1 : std::clamp(*step, -size, size);
    for (int64_t at = stride > 0 ? low : high - 1; at >= low && at < high; at += stride) {
      Add(std::to_string(at), from_.value.At(at));
    }
  }

  void operator()(const Path::Filter& selector) const {
    ForEachChild(from_.value, [&](const std::string& key, const Value& child) {
      const Result<Value> verdict = selector.condition.Evaluate(scope_.WithCurrent(child));
      if (verdict && AsTruth(*verdict).value_or(false)) Add(key, child);
    });
  }

  void operator()(const Path::Descent&) const {
    List keys;
    Descend(from_.value, keys);
  }

 private:
  Result<int64_t> Bound(const std::optional<Term>& term, int64_t otherwise) const {
    if (!term) return otherwise;
    return ToPosition(TRY(term->Evaluate(scope_)));
  }

  void Descend(const Value& value, List& keys) const {
    Add(keys, value);
    if (keys.size() >= kMaxNesting) return;

    ForEachChild(value, [&](const std::string& key, const Value& child) {
      keys.emplace_back(key);
      Descend(child, keys);
      keys.pop_back();
    });
  }

  template <typename Wildcard>
  void Add(const Wildcard& wildcard, const Value& value) const {
    found_.push_back({value, from_.wildcards});
    if (track_) found_.back().wildcards.emplace_back(wildcard);
  }

  Scope scope_;
  const Match& from_;
  bool track_;
  std::vector<Match>& found_;
};

const Value& Origin(const Path& path, const Scope& scope) {
  return path.from_current && scope.current != nullptr ? *scope.current : *scope.parameter;
}

Result<std::vector<Match>> FindMatches(const Path& path, const Scope& scope, bool track) {
  std::vector<Match> matches = {{.value = Origin(path, scope)}};
  for (const Path::Selector& selector : path.selectors) {
    std::vector<Match> found;
    for (const Match& match : matches) {
      std::visit(Selection(scope, match, track, found), selector);
      // A selection swallows failures, but the end of the context must not pass for "no match".
      TRY(scope.context->Check());
    }
    matches = std::move(found);
  }
  return matches;
}

Result<Value> AllMatches(const Path& path, const Scope& scope) {
  std::vector<Match> matches = TRY(FindMatches(path, scope, /*track=*/false));
  List values;
  for (Match& match : matches) values.push_back(std::move(match.value));
  return Value(std::move(values));
}

Result<Value> OnlyMatch(const Path& path, const Scope& scope) {
  Value value = Origin(path, scope);
  for (const Path::Selector& selector : path.selectors) {
    const Value key = TRY(std::get<Path::Key>(selector).key.Evaluate(scope.WithCurrent(value)));
    value = TRY(SelectChild(value, key));
  }
  return value;
}

void AppendLocation(const List& wildcards, std::string& location) {
  for (const Value& wildcard : wildcards) {
    if (const std::string* key = wildcard.IfText()) location += "[" + Quote(*key) + "]";
    AppendLocation(wildcard.Elements(), location);
  }
}

}  // namespace

Term PathValue(Path path) {
  const bool single = std::ranges::all_of(path.selectors, [](const Path::Selector& selector) {
    return std::holds_alternative<Path::Key>(selector);
  });
  return {.compute = [single, path = std::move(path)](const Scope& scope) {
    return single ? OnlyMatch(path, scope) : AllMatches(path, scope);
  }};
}

MemberMaker MembersFromMatches(Term key, Path path) {
  return [key = std::move(key), path = std::move(path)](const Scope& scope,
                                                        Object& members) -> Status {
    const std::vector<Match> matches = TRY(FindMatches(path, scope, /*track=*/true));
    for (const Match& match : matches) {
      Scope inner = scope;
      inner.wildcards = &match.wildcards;
      members.insert_or_assign(NaturalText(TRY(key.Evaluate(inner))), match.value);
    }
    return {};
  };
}

Term Placeholder(std::optional<size_t> wildcard) {
  return {.compute = [wildcard](const Scope& scope) -> Result<Value> {
    if (!wildcard) {
      std::string location = "$";
      AppendLocation(*scope.wildcards, location);
      return Value(std::move(location));
    }
    if (*wildcard < scope.wildcards->size()) return (*scope.wildcards)[*wildcard];
    return Errorf("placeholder #{} is not available", *wildcard);
  }};
}

}  // namespace velmor::expression
