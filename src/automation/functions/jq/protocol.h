// What the pool and a runner say to each other over the runner's standard input and output: one
// MessagePack request, then one reply, and so on until the input ends.

#pragma once

#include <string>

#include "value/record.h"

namespace velmor::jq {

struct Request {
  std::string query;
  List inputs;  // The data, then the values of $a, $b and so on.
  bool all = false;

  static constexpr auto kFields =
      Fields(Field("Query", &Request::query), Field("Inputs", &Request::inputs),
             Field("All", &Request::all));
};

struct Reply {
  List results;
  std::string error;  // Empty for a success.

  static constexpr auto kFields =
      Fields(Field("Results", &Reply::results), Field("Error", &Reply::error));
};

}  // namespace velmor::jq
