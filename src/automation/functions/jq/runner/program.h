// A compiled jq program: the only place that calls libjq. Only a runner process may use it.

#pragma once

#include <memory>
#include <string_view>

#include "base/result.h"
#include "value/value.h"

struct jq_state;

namespace velmor::jq {

class Program {
 public:
  // The program may use the first `variable_count` of $a to $z. Fails with "jq query parse error"
  // or "jq compile error".
  static Result<Program> Compile(std::string_view query, size_t variable_count);

  // `inputs` are the data and then the variables. Gives all results, or the first at most. Fails
  // with "jq error".
  Result<List> Run(const List& inputs, bool all);

 private:
  struct Teardown {
    void operator()(jq_state* state) const;
  };

  Program();

  std::unique_ptr<jq_state, Teardown> state_;
};

}  // namespace velmor::jq
