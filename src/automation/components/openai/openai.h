// The kinds that use the OpenAI API: chat, images and audio.

#pragma once

#include "automation/engine/contract/component.h"

namespace velmor::action {

Family OpenAIFamily();

}  // namespace velmor::action
