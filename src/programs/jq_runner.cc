// Runs jq programs for the automation daemons, which start it as they need it.

#include "automation/functions/jq/runner/runner.h"

int main() {
  const velmor::Status served = velmor::jq::Serve();
  if (!served) fmt::print(stderr, "{}\n", served.error());
  return served ? 0 : 1;
}
