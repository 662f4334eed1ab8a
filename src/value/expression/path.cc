#include "value/expression/path.h"

#include <algorithm>
#include <functional>
#include <limits>

#include "base/text.h"
#include "value/expression/operators.h"

namespace velmor::expression {
namespace {

constexpr int64_t kOpenEnd = std::numeric_limits<int32_t>::max();

// What one evaluation of a path may cost. `$..a..b` looks at about the square of a reading's
// values, and a reading of 100 kB can hold 30,000 of them.
constexpr size_t kMaxPathMatches = 100'000;
constexpr size_t kMaxPathVisits = 4'000'000;
constexpr size_t kVisitsBetweenChecks = 4096;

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

const Value& Origin(const Path& path, const Scope& scope) {
  return path.from_current && scope.current != nullptr ? *scope.current : *scope.parameter;
}

// Walks a path depth first and hands each match to a sink as it is found, so that what a path
// costs in memory is the way to one match and the matches kept, never a stage of all values that
// lead on. The way is kept only where placeholders need it, once for all the matches that share it.
class Matcher {
 public:
  using Sink = std::function<Status(const Value& match, const List& wildcards)>;

  Matcher(const Path& path, const Scope& scope, bool track, Sink sink)
      : path_(path), scope_(scope), track_(track), sink_(std::move(sink)) {}

  Status Run() { return Next(0, Origin(path_, scope_)); }

 private:
  // One wildcard passed on the way: a key or position as text, or the keys a descent went down by.
  struct Wildcard {
    std::string key;
    std::vector<std::string> descent;
    bool is_descent = false;
  };

  Status Next(size_t index, const Value& value) {
    if (index == path_.selectors.size()) return Found(value);
    TRY(Visit());
    return std::visit([&](const auto& selector) { return Apply(selector, index, value); },
                      path_.selectors[index]);
  }

  Status Apply(const Path::Key& selector, size_t index, const Value& value) {
    const Result<Value> key = selector.key.Evaluate(scope_.WithCurrent(value));
    if (!key) return scope_.context->Check();
    const Result<Value> child = SelectChild(value, *key);
    if (!child) return {};
    return Next(index + 1, *child);
  }

  Status Apply(const Path::Union& selector, size_t index, const Value& value) {
    for (const Term& term : selector.keys) {
      const Result<Value> key = term.Evaluate(scope_.WithCurrent(value));
      if (!key) {
        TRY(scope_.context->Check());
        continue;
      }
      if (const Result<Value> child = SelectChild(value, *key)) {
        TRY(Step(
            index, [&] { return NaturalText(*key); }, *child));
      }
    }
    return {};
  }

  Status Apply(const Path::Range& selector, size_t index, const Value& value) {
    const Scope scope = scope_.WithCurrent(value);
    const Result<int64_t> start = Bound(selector.start, 0, scope);
    const Result<int64_t> end = Bound(selector.end, kOpenEnd, scope);
    const Result<int64_t> step = Bound(selector.step, 1, scope);
    if (!IsGeneralList(value) || !start || !end || !step || *end < *start) return {};

    const int64_t size = std::ssize(value.Elements());
    const auto within = [size](int64_t bound) {
      return std::clamp<int64_t>(bound < 0 ? bound + size : bound, 0, size);
    };
    const int64_t low = within(*start);
    const int64_t high = within(*end);
    const int64_t stride = *step == 0 ? 1 : std::clamp(*step, -size, size);
    for (int64_t at = stride > 0 ? low : high - 1; at >= low && at < high; at += stride) {
      TRY(Step(
          index, [at] { return std::to_string(at); }, value.At(at)));
    }
    return {};
  }

  Status Apply(const Path::Filter& selector, size_t index, const Value& value) {
    const Scope scope = scope_.WithCurrent(value);
    return ForEachChild(value, [&](const auto& key, const Value& child) -> Status {
      TRY(Visit());
      const Result<Value> verdict = selector.condition.Evaluate(scope.WithCurrent(child));
      if (!verdict) return scope_.context->Check();
      if (!AsTruth(*verdict).value_or(false)) return {};
      return Step(index, key, child);
    });
  }

  Status Apply(const Path::Descent&, size_t index, const Value& value) {
    if (!track_) return Descend(index, value, 0, 0);
    way_.push_back({.is_descent = true});
    const Status status = Descend(index, value, way_.size() - 1, 0);
    way_.pop_back();
    return status;
  }

  Status Descend(size_t index, const Value& value, size_t entry, int depth) {
    TRY(Next(index + 1, value));
    if (depth >= kMaxNesting) return {};

    return ForEachChild(value, [&](const auto& key, const Value& child) -> Status {
      TRY(Visit());
      if (!track_) return Descend(index, child, entry, depth + 1);
      way_[entry].descent.push_back(key());
      const Status status = Descend(index, child, entry, depth + 1);
      way_[entry].descent.pop_back();
      return status;
    });
  }

  // Goes on past a wildcard that matched `child` under the key that `key()` gives.
  template <typename KeyText>
  Status Step(size_t index, const KeyText& key, const Value& child) {
    if (!track_) return Next(index + 1, child);
    way_.push_back({.key = key()});
    const Status status = Next(index + 1, child);
    way_.pop_back();
    return status;
  }

  Status Found(const Value& value) {
    if (++matches_ > kMaxPathMatches) {
      return Errorf("a JSON path may match at most {} values", kMaxPathMatches);
    }
    if (!track_) return sink_(value, {});

    List wildcards;
    wildcards.reserve(way_.size());
    for (const Wildcard& wildcard : way_) {
      if (!wildcard.is_descent) {
        wildcards.emplace_back(wildcard.key);
        continue;
      }
      List keys;
      keys.reserve(wildcard.descent.size());
      for (const std::string& key : wildcard.descent) keys.emplace_back(key);
      wildcards.emplace_back(std::move(keys));
    }
    return sink_(value, wildcards);
  }

  // Counts a value looked at against the bound, and looks at the context now and then. A selector
  // swallows failures as "no match", but the end of the context must not pass for one: where a
  // selector's term fails, the context is looked at too.
  Status Visit() {
    if (++visits_ > kMaxPathVisits) {
      return Errorf("a JSON path may look at most at {} values", kMaxPathVisits);
    }
    if (visits_ % kVisitsBetweenChecks == 0) TRY(scope_.context->Check());
    return {};
  }

  static Result<int64_t> Bound(const std::optional<Term>& term, int64_t otherwise,
                               const Scope& scope) {
    if (!term) return otherwise;
    return ToPosition(TRY(term->Evaluate(scope)));
  }

  // Calls `visit(key, child)` for each member or element, where `key()` gives its name or position
  // as text; stops at the first failure.
  template <typename Visitor>
  static Status ForEachChild(const Value& container, const Visitor& visit) {
    for (const auto& [key, member] : container.Members()) {
      TRY(visit([&key] { return std::string(key); }, member));
    }
    if (!IsGeneralList(container)) return {};

    size_t position = 0;
    for (const Value& element : container.Elements()) {
      TRY(visit([position] { return std::to_string(position); }, element));
      ++position;
    }
    return {};
  }

  const Path& path_;
  const Scope& scope_;
  const bool track_;
  const Sink sink_;
  std::vector<Wildcard> way_;
  size_t matches_ = 0;
  size_t visits_ = 0;
};

Result<Value> AllMatches(const Path& path, const Scope& scope) {
  List values;
  TRY(Matcher(path, scope, /*track=*/false, [&values](const Value& match, const List&) -> Status {
        values.push_back(match);
        return {};
      }).Run());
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
    return Matcher(path, scope, /*track=*/true,
                   [&](const Value& match, const List& wildcards) -> Status {
                     Scope inner = scope;
                     inner.wildcards = &wildcards;
                     members.insert_or_assign(NaturalText(TRY(key.Evaluate(inner))), match);
                     return {};
                   })
        .Run();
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
