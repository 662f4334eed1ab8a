// The variable sets that an expression can read and a mapping can write, by their names.

#pragma once

#include <mutex>
#include <string_view>

#include "automation/engine/contract/helper.h"

namespace velmor::action {

// The sets of a worker. All but its own properties and `hub` are guarded by `mutex`.
struct WorkerSets {
  std::mutex& mutex;
  RunVariables& run;
  Properties& action;
  Properties& component;
  const Properties& hub;
};

// A worker's sets, with "cv" and "cc" of `input` and "cvn" and "ccn" of `output` where those are
// given. It is made for one payload, on the worker's thread.
class Scope : public Evaluation {
 public:
  Scope(Helper& helper, const WorkerSets& sets, Payload* input, Payload* output = nullptr)
      : helper_(helper), sets_(sets), input_(input), output_(output) {}

  // All sets as they are now, as one object.
  static Value Snapshot(const WorkerSets& sets, const Payload* input,
                        const Payload* output = nullptr);

  Result<Value> Eval(const expression::Expression& expression, Object extra = {});

  // Whether `name` is a set that Set() can write.
  bool IsWritable(std::string_view name) const { return FindWritable(name) != nullptr; }

  Status Set(std::string_view set, std::string_view key, Value value);

  Helper& GetHelper() override { return helper_; }
  void Assign(const expression::VariablePath& variable, const Object& members) override;

 private:
  Properties* FindWritable(std::string_view name) const;

  Helper& helper_;
  const WorkerSets& sets_;
  Payload* const input_;
  Payload* const output_;
  Value evaluated_;  // The snapshot that an expression is being evaluated over.
};

}  // namespace velmor::action
