/*
 * Ties the names of the three kinds to their executors and to the property "APIKey", and takes the
 * family's specification from the first embedded file, which must therefore exist.
 */
#include "automation/components/openai/openai.h"

#include "automation/components/openai/kinds.h"
#include "base/embedded.h"

namespace velmor {
EmbeddedFiles OpenAIFamilyFiles();
}  // namespace velmor

namespace velmor::action {

Family OpenAIFamily() {
  return {
      .kinds =
          {
              {"OpenAIChat", OpenAIChat, {"APIKey"}},
              {"OpenAIImage", OpenAIImage, {"APIKey"}},
              {"OpenAIAudio", OpenAIAudio, {"APIKey"}},
          },
      .specification = OpenAIFamilyFiles().front().content,
  };
}

}  // namespace velmor::action
