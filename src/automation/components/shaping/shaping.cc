/*
 * Ties the name of each shaping kind to its executor from kinds.h. The specification is the
 * content of the first embedded file, so that list must not be empty.
 */
#include "automation/components/shaping/shaping.h"

#include "automation/components/shaping/kinds.h"
#include "base/embedded.h"

namespace velmor {
EmbeddedFiles ShapingFiles();
}

namespace velmor::action {

Family ShapingFamily() {
  return {
      .kinds =
          {
              {"Filter", shaping::Filter},
              {"Generator", shaping::Generator},
              {"Join", shaping::Join},
              {"Map", shaping::Map},
              {"Search", shaping::Search},
              {"Sort", shaping::Sort},
              {"Split", shaping::Split},
              {"Statistics", shaping::Statistics},
          },
      .specification = ShapingFiles().front().content,
  };
}

}  // namespace velmor::action
