// What one component hands to the next.

#pragma once

#include <string>
#include <string_view>

#include "automation/engine/contract/properties.h"

namespace velmor::action {

// Where a payload goes, when that is not simply the next component.
enum class FlowType {
  kNext = 0,
  kGoto = 1,      // To a later component.
  kCall = 2,      // Through another action, and then to the next component.
  kJump = 3,      // Into another action, whose output leaves the run.
  kParallel = 4,  // Into another action, whose output is dropped, and also to the next component.
};

struct Flow {
  FlowType type = FlowType::kNext;
  std::string target;  // The identifier of a component or of an action.
};

// Copies are cheap and independent.
struct Payload {
  static constexpr std::string_view kDataKey = "Payload";

  // The data that flows; null when there is none.
  const Value& GetPayload() const { return variables.Get(kDataKey); }
  void SetPayload(Value data) { variables.Set(kDataKey, std::move(data)); }

  // The data as text. Fails when there is none, or it is an empty object.
  Result<std::string> GetStringPayload() const;

  // The directive is kept among `output`, where a post-mapping can write one too; GetFlow() fails
  // when that is malformed. A type that it does not know reads as kNext.
  void SetFlow(FlowType type, std::string_view target);
  Result<Flow> GetFlow() const;
  void DeleteFlow();

  Properties variables;  // "cv": the data, and whatever mappings and components add to it.
  Properties copy;       // "cc": carried by the engine from each input to its outputs.
  Object output;         // The flow directive, and assignments left for the receiving component.
};

// A payload whose only variable is `data`.
Payload NewPayload(Value data);

// A payload with these variables; absent data becomes empty bytes.
Payload NewPayloadCv(Properties variables);

}  // namespace velmor::action
