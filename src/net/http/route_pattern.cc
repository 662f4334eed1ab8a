/*
 * Turns a route's path into a list of literal and variable pieces, and matches request paths
 * against it by backtracking. The constructor cuts the text at the outermost braces and leaves
 * their inside to ParseVariable(); Match() then walks the pieces recursively. The variables found
 * are views into the pattern and the request's path, so both must outlive them.
 */
#include "net/http/route_pattern.h"

#include <algorithm>
#include <stdexcept>

#include "base/text.h"

namespace velmor::http {
namespace {

constexpr std::string_view kRestMark = "...";

// Where the brace that opens `text` is closed. Expressions may hold braces of their own.
size_t ClosingBrace(std::string_view text) {
  int depth = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '{') ++depth;
    if (text[at] == '}' && --depth == 0) return at;
  }
  throw std::invalid_argument("unbalanced braces in route " + Quote(text));
}

}  // namespace

RoutePattern::RoutePattern(std::string_view path, bool ignore_case) : ignore_case_(ignore_case) {
  while (!path.empty()) {
    if (path.starts_with('{')) {
      // In "{a:[0-9]{4}}/{b}.zip" the depth goes 1, 2, 1, 0 and `end` is 11, so ParseVariable()
      // gets "a:[0-9]{4}".
      const size_t end = ClosingBrace(path);
      pieces_.push_back(ParseVariable(path.substr(1, end - 1)));
      path.remove_prefix(end + 1);
    } else {
      pieces_.push_back({.text = std::string(ConsumeWhile(path, [](char c) { return c != '{'; }))});
    }
  }
}

RoutePattern::Piece RoutePattern::ParseVariable(std::string_view text) {
  const Halves halves = Cut(text, ":");
  std::string name(TrimSuffix(halves.before, kRestMark));
  if (name.empty()) throw std::invalid_argument("route variable without a name: " + Quote(text));
  if (!halves.found) return {text.ends_with(kRestMark) ? Kind::kRest : Kind::kSegment, name};

  Result<Pattern> expression = Pattern::Compile(halves.after);
  if (!expression) throw std::invalid_argument(expression.error().Text());
  return {Kind::kExpression, name, std::move(*expression)};
}

bool RoutePattern::Match(std::string_view path, std::vector<Variable>& variables) const {
  return MatchPieces(pieces_, path, variables);
}

bool RoutePattern::BeginsWith(std::string_view path, std::string_view literal) const {
  return ignore_case_ ? StartsWithIgnoreCase(path, literal) : path.starts_with(literal);
}

bool RoutePattern::MatchPieces(std::span<const Piece> pieces, std::string_view path,
                               std::vector<Variable>& variables) const {
  if (pieces.empty()) return path.empty();
  const Piece& piece = pieces.front();
  const std::span<const Piece> later = pieces.subspan(1);
  if (piece.kind == Kind::kLiteral) {
    return BeginsWith(path, piece.text) &&
           MatchPieces(later, path.substr(piece.text.size()), variables);
  }

  const bool in_segment = piece.kind == Kind::kSegment;
  const size_t longest = in_segment ? std::min(path.find('/'), path.size()) : path.size();
  // The last piece must take all that is left. If that is a segment with a "/" still ahead,
  // `shortest` exceeds `longest` and the loop does not run.
  const size_t shortest = std::max<size_t>(in_segment ? 1 : 0, later.empty() ? path.size() : 0);
  const size_t known = variables.size();
  for (size_t size = longest + 1; size-- > shortest;) {
    const std::string_view value = path.substr(0, size);
    // The rest is matched first, so the expression runs only on splits that the later pieces
    // accept. With "{b}.zip" against "a.b.zip", sizes 7 to 4 fail on ".zip" and 3 gives "a.b".
    if (MatchPieces(later, path.substr(size), variables) &&
        (!piece.expression || piece.expression->MatchesWhole(value))) {
      variables.push_back({piece.text, value});
      return true;
    }
    // Drops what the later pieces added when only the expression failed, so a failed match leaves
    // `variables` as it was.
    variables.resize(known);
  }
  return false;
}

}  // namespace velmor::http
