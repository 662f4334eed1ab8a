/*
 * Calls the ten group functions of library.h and returns their groups together in one list, made
 * anew per call.
 */
#include "automation/functions/library.h"

namespace velmor::functions {

std::vector<expression::FunctionGroup> Library() {
  return {ConvFunctions(),    CryptFunctions(), DateFunctions(),     JsonPathFunctions(),
          MathFunctions(),    PathFunctions(),  PositionFunctions(), RegexpFunctions(),
          StringsFunctions(), SystemFunctions()};
}

}  // namespace velmor::functions
