/*
 * Turns a function that reports only a Status into an action, which passes on a failure and
 * otherwise returns a default Value.
 */
#include "devices/serial/zigbee/extensions/extension.h"

#include <utility>

namespace velmor::zigbee {

serial::Action WithoutOutput(std::function<Status(const Context&, const serial::Args&)> run) {
  return [run = std::move(run)](const Context& context, const serial::Args& args) -> Result<Value> {
    TRY(run(context, args));
    return Value();
  };
}

}  // namespace velmor::zigbee
