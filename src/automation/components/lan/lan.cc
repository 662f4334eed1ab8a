#include "automation/components/lan/lan.h"

#include "base/embedded.h"

namespace velmor {
EmbeddedFiles LanFamilyFiles();
}

namespace velmor::action {

Family LanFamily() {
  return {.kinds = {{"Patlite", Patlite}, {"PhilipsHue", PhilipsHue}, {"BrightSign", BrightSign}},
          .specification = LanFamilyFiles().front().content};
}

}  // namespace velmor::action
