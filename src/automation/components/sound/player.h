// Plays MP3 sound on the host's default audio output.

#pragma once

#include "base/context.h"
#include "base/io.h"

namespace velmor::action {

// Returns once the sound has been heard. A process plays one sound at a time; others wait.
Status PlayMp3Stream(const Context& context, Reader& mp3);

}  // namespace velmor::action
