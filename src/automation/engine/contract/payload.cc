#include "automation/engine/contract/payload.h"

#include "value/convert.h"

namespace velmor::action {
namespace {

constexpr char kFlowTypeKey[] = "$ftype$";
constexpr char kFlowTargetKey[] = "$fid$";

}  // namespace

Result<std::string> Payload::GetStringPayload() const {
  const Value& data = GetPayload();
  if (data.IsNull()) return Error("invalid payload type");
  if (data.IsObject() && data.Members().empty()) return Error("no payload");
  return TRY(val::CheckedString(data), "invalid payload type");
}

void Payload::SetFlow(FlowType type, std::string_view target) {
  output[kFlowTypeKey] = static_cast<int>(type);
  output[kFlowTargetKey] = target;
}

Result<Flow> Payload::GetFlow() const {
  const auto type = output.find(kFlowTypeKey);
  if (type == output.end()) return Flow();
  const int64_t* number = type->second.IfInt();
  if (number == nullptr) return Errorf("flow type is not an integer: {}", type->second);
  if (*number < static_cast<int>(FlowType::kGoto) ||
      *number > static_cast<int>(FlowType::kParallel)) {
    return Flow();
  }

  Flow flow{.type = static_cast<FlowType>(*number)};
  if (const auto target = output.find(kFlowTargetKey); target != output.end()) {
    if (!target->second.IsText()) return Errorf("flow target is not a text: {}", target->second);
    flow.target = *target->second.IfText();
  }
  return flow;
}

void Payload::DeleteFlow() {
  output.erase(kFlowTypeKey);
  output.erase(kFlowTargetKey);
}

Payload NewPayload(Value data) {
  Payload payload;
  payload.SetPayload(std::move(data));
  return payload;
}

Payload NewPayloadCv(Properties variables) {
  Payload payload{.variables = std::move(variables)};
  if (payload.GetPayload().IsNull()) payload.SetPayload(Blob());
  return payload;
}

}  // namespace velmor::action
