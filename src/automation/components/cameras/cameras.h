// The kinds that have the video manager take pictures and videos, and find objects in pictures.

#pragma once

#include "automation/engine/contract/component.h"

namespace velmor::action {

Family CameraFamily();

Outcome CameraTakePhotos(Helper& helper, Payload& input);
Outcome CameraTakeVideo(Helper& helper, Payload& input);
Outcome InferenceModel(Helper& helper, Payload& input);

}  // namespace velmor::action
