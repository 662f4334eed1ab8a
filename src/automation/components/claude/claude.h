// The kind that asks Anthropic's Claude models, through Anthropic, Amazon Bedrock or Vertex AI.

#pragma once

#include "automation/engine/contract/component.h"

namespace velmor::action {

Family ClaudeFamily();

}  // namespace velmor::action
