#include "automation/engine/contract/helper.h"

#include "base/path.h"
#include "base/text.h"

namespace velmor::action {

Result<bool> Helper::EvalBool(const expression::Expression& expression, Payload* payload,
                              Object extra) {
  return expression::ToTruth(TRY(Eval(expression, payload, std::move(extra))));
}

std::string Helper::DataCanonicalPath(std::string_view path, std::string_view sub_folder) const {
  return CanonicalPath(JoinPath(DataRoot(), sub_folder), path);
}

std::string Helper::DataRootCanonicalPath(std::string_view path,
                                          std::string_view sub_folder) const {
  return ConfinePath(JoinPath(DataRoot(), sub_folder), path);
}

std::string Helper::TrimDataPrefixPath(std::string_view path) const {
  std::string_view rest = path;
  const bool inside = !DataRoot().empty() && ConsumePrefix(rest, DataRoot()) &&
                      (rest.empty() || ConsumePrefix(rest, "/"));
  return std::string(inside ? rest : path);
}

Result<Evaluation*> Evaluation::Of(const expression::Call& call) {
  auto* evaluation = dynamic_cast<Evaluation*>(call.host);
  if (evaluation == nullptr) return Error("not evaluated within an action");
  return evaluation;
}

}  // namespace velmor::action
