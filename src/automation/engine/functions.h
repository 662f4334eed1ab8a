// The two functions that reach back into the engine. Trigger conditions do not have them.

#pragma once

#include "value/expression/function.h"

namespace velmor::action {

// Exec(line [, input [, combine]]) runs a shell command, and gives its output.
// Call(action [, data [, cv [, tp [, tv [, av]]]]]) runs an action, and gives its output's data.
expression::FunctionGroup ExecFunctions();

}  // namespace velmor::action
