#include "base/glob.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "base/utf8.h"

namespace velmor {
namespace {

constexpr std::string_view kSpecialCharacters = "*?[\\";

char32_t TakeCharacter(std::string_view& text) {
  const utf8::Character character = utf8::DecodeFirst(text);
  text.remove_prefix(character.size);
  return character.code;
}

// One step of a pattern.
struct Term {
  enum class Kind { kByte, kAny, kStar, kSet };

  // Consumes what the term matches at the front of `name`, which is not empty.
  bool Take(std::string_view& name) const {
    if (kind == Kind::kByte) return ConsumePrefix(name, {&byte, 1});

    const char32_t character = TakeCharacter(name);
    if (kind == Kind::kAny) return character != '/';
    return negated != std::ranges::any_of(ranges, [&](const auto& range) {
             return range.first <= character && character <= range.second;
           });
  }

  Kind kind = Kind::kByte;
  char byte = 0;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;
};

Result<char32_t> ParseSetMember(std::string_view& pattern) {
  if (pattern.starts_with('-') || pattern.starts_with(']')) return kErrBadPattern;
  ConsumePrefix(pattern, "\\");
  if (pattern.empty()) return kErrBadPattern;
  return TakeCharacter(pattern);
}

Result<Term> ParseSet(std::string_view& pattern) {
  Term set{.kind = Term::Kind::kSet, .negated = ConsumePrefix(pattern, "^")};
  do {
    const char32_t first = TRY(ParseSetMember(pattern));
    const char32_t last = ConsumePrefix(pattern, "-") ? TRY(ParseSetMember(pattern)) : first;
    set.ranges.emplace_back(first, last);
  } while (!ConsumePrefix(pattern, "]"));
  return set;
}

Result<std::vector<Term>> Parse(std::string_view pattern) {
  std::vector<Term> terms;
  while (!pattern.empty()) {
    if (ConsumePrefix(pattern, "*")) {
      terms.push_back({.kind = Term::Kind::kStar});
    } else if (ConsumePrefix(pattern, "?")) {
      terms.push_back({.kind = Term::Kind::kAny});
    } else if (ConsumePrefix(pattern, "[")) {
      terms.push_back(TRY(ParseSet(pattern)));
    } else {
      if (ConsumePrefix(pattern, "\\") && pattern.empty()) return kErrBadPattern;
      terms.push_back({.byte = pattern.front()});
      pattern.remove_prefix(1);
    }
  }
  return terms;
}

// Only the latest star is ever widened, which keeps the work quadratic at worst.
bool Matches(const std::vector<Term>& terms, std::string_view name) {
  std::optional<size_t> after_star;
  std::string_view beyond_star;
  for (size_t next = 0; next < terms.size() || !name.empty();) {
    if (next < terms.size() && terms[next].kind == Term::Kind::kStar) {
      after_star = ++next;
      beyond_star = name;
    } else if (next < terms.size() && !name.empty() && terms[next].Take(name)) {
      ++next;
    } else if (after_star && !beyond_star.empty() && TakeCharacter(beyond_star) != '/') {
      next = *after_star;
      name = beyond_star;
    } else {
      return false;
    }
  }
  return true;
}

bool IsLiteral(std::string_view pattern) {
  return pattern.find_first_of(kSpecialCharacters) == std::string_view::npos;
}

// The paths that lead from each of `folders` through one element of a pattern.
Result<std::vector<std::string>> Expand(const std::vector<std::string>& folders,
                                        std::string_view element, const GlobCheck& check) {
  const std::vector<Term> terms = TRY(Parse(element));
  std::vector<std::string> paths;
  for (const std::string& folder : folders) {
    if (check) TRY(check());
    if (IsLiteral(element)) {
      std::string path = JoinPath(folder, element);
      if (StatLink(path)) paths.push_back(std::move(path));
    } else if (const auto entries = ListFolder(folder)) {
      for (const FolderEntry& entry : *entries) {
        if (Matches(terms, entry.name)) paths.push_back(entry.path);
      }
    }
  }
  return paths;
}

}  // namespace

Result<bool> MatchGlob(std::string_view pattern, std::string_view name) {
  return Matches(TRY(Parse(pattern)), name);
}

Result<std::vector<std::string>> Glob(std::string_view pattern, const GlobCheck& check) {
  std::vector<std::string> paths;
  if (IsLiteral(pattern)) {
    if (StatLink(pattern)) paths.emplace_back(pattern);
    return paths;
  }

  paths.emplace_back(IsAbsolutePath(pattern) ? "/" : ".");
  for (const std::string& element : Split(pattern, "/")) {
    if (!element.empty()) paths = TRY(Expand(paths, element, check));
  }
  return paths;
}

bool HasGlobCharacters(std::string_view text) {
  return text.find_first_of("*?[") != std::string_view::npos;
}

std::string EscapeGlob(std::string_view text) {
  std::string pattern;
  for (const char character : text) {
    if (Contains(kSpecialCharacters, character)) pattern += '\\';
    pattern += character;
  }
  return pattern;
}

std::vector<std::string> SplitFileList(std::string_view list) {
  if (list.empty()) return {};

  std::vector<std::string> pieces(1);
  bool quoted = false;
  for (const char character : list) {
    if (character == '"') {
      quoted = !quoted;
    } else if (!quoted && (character == ':' || character == ';')) {
      pieces.emplace_back();
    } else {
      pieces.back() += character;
    }
  }
  return pieces;
}

Status WalkFileList(std::string_view list, MissingFile missing,
                    const std::function<std::string(std::string_view)>& resolve,
                    const std::function<Status(const std::string&)>& visit,
                    const GlobCheck& check) {
  for (const std::string& piece : SplitFileList(list)) {
    if (check) TRY(check());
    std::vector<std::string> paths{resolve(piece)};
    if (missing == MissingFile::kSkip || HasGlobCharacters(paths.front())) {
      paths = TRY(Glob(paths.front(), check));
    } else if (!FileExists(paths.front())) {
      return Errorf(kErrNotFound, "file does not exist: {}", Quote(paths.front()));
    }
    for (const std::string& path : paths) TRY(visit(path));
  }
  return {};
}

}  // namespace velmor
