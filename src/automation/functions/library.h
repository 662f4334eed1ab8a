// The function library of the expression language, as docs/functions.md lists it. `Exec` and `Call`
// are not here: they need a running action, and belong to the engine.

#pragma once

#include <vector>

#include "value/expression/function.h"

namespace velmor::functions {

// All groups, for making an expression::Language.
std::vector<expression::FunctionGroup> Library();

// The groups, each in the file of its name.
expression::FunctionGroup ConvFunctions();
expression::FunctionGroup CryptFunctions();
expression::FunctionGroup DateFunctions();
expression::FunctionGroup JsonPathFunctions();
expression::FunctionGroup MathFunctions();
expression::FunctionGroup PathFunctions();
expression::FunctionGroup PositionFunctions();
expression::FunctionGroup RegexpFunctions();
expression::FunctionGroup StringsFunctions();
expression::FunctionGroup SystemFunctions();

}  // namespace velmor::functions
