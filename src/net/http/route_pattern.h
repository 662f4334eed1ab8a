// The path of a route, whose syntax router.h describes, and matching it against a request's path.

#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/pattern.h"

namespace velmor::http {

class RoutePattern {
 public:
  struct Variable {
    std::string_view name;
    std::string_view value;
  };

  // Throws std::invalid_argument when `path` is malformed.
  RoutePattern(std::string_view path, bool ignore_case);

  // Whether all of `path` matches; if so, its variables have been added to `variables`. Where there
  // is a choice, earlier variables take as much as they can.
  bool Match(std::string_view path, std::vector<Variable>& variables) const;

 private:
  enum class Kind { kLiteral, kSegment, kExpression, kRest };

  struct Piece {
    Kind kind = Kind::kLiteral;
    std::string text;  // The literal, or the variable's name.
    std::optional<Pattern> expression;
  };

  static Piece ParseVariable(std::string_view text);
  bool BeginsWith(std::string_view path, std::string_view literal) const;
  bool MatchPieces(std::span<const Piece> pieces, std::string_view path,
                   std::vector<Variable>& variables) const;

  std::vector<Piece> pieces_;
  bool ignore_case_;
};

}  // namespace velmor::http
