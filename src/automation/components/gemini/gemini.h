// The kind that asks Google's Gemini models, with files uploaded through the File API.

#pragma once

#include "automation/engine/contract/component.h"

namespace velmor::action {

Family GeminiFamily();

}  // namespace velmor::action
