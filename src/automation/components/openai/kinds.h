// The executors of this family.

#pragma once

#include "automation/engine/contract/component.h"

namespace velmor::action {

// Sends one chat completion request and passes on the answer's text or the function it chose.
Outcome OpenAIChat(Helper& helper, Payload& input);

// Makes, edits or varies images, and passes on their URLs, their base64 text or the files saved.
Outcome OpenAIImage(Helper& helper, Payload& input);

// Transcribes or translates an audio file of the data folder, and passes on the text.
Outcome OpenAIAudio(Helper& helper, Payload& input);

}  // namespace velmor::action
