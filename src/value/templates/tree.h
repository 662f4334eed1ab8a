// A template as the parser leaves it for the renderer.

#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "value/value.h"

namespace velmor::templates {

// How deep blocks, parentheses and included templates may nest.
inline constexpr int kMaxDepth = 500;

struct Pipeline;

// One word of a command, with the ".Field" steps that follow it.
struct Operand {
  enum class Kind { kConstant, kDot, kVariable, kFunction, kGroup };

  Kind kind = Kind::kDot;
  Value constant;
  std::string name;                 // Of a variable, with its "$", or of a function.
  std::unique_ptr<Pipeline> group;  // What stands in parentheses.
  std::vector<std::string> fields;
};

// A value alone, or a function or method followed by its arguments.
using Command = std::vector<Operand>;

// [$a[, $b] := or =] command | command ...
struct Pipeline {
  std::vector<std::string> variables;
  bool declares = false;  // Otherwise the variables exist already.
  std::vector<Command> commands;
};

struct Node;
using Block = std::vector<Node>;

struct Node {
  enum class Kind { kText, kAction, kIf, kWith, kRange, kInclude, kBreak, kContinue };

  Kind kind = Kind::kText;
  int line = 0;
  std::string text;  // Literal text, or the name of the template to include.
  Pipeline pipeline;
  Block body;
  Block otherwise;
};

struct Tree {
  std::string name;
  std::map<std::string, Block, std::less<>> definitions;  // The main one is under `name`.
};

inline Error ErrorAt(std::string_view name, int line, const Error& cause) {
  return cause.Wrap("template: {}:{}", name, line);
}

}  // namespace velmor::templates
