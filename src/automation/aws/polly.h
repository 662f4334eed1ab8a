// Amazon Polly's speech synthesis.

#pragma once

#include <memory>
#include <string>

#include "automation/aws/session.h"
#include "base/io.h"
#include "value/record.h"

namespace velmor::aws {

struct SpeechRequest {
  std::string engine;
  std::string output_format = "mp3";
  std::string text;
  std::string text_type;  // "ssml", or "" for plain text.
  std::string voice_id;

  static constexpr auto kFields = Fields(Field("Engine", &SpeechRequest::engine).OmitEmpty(),
                                         Field("OutputFormat", &SpeechRequest::output_format),
                                         Field("Text", &SpeechRequest::text),
                                         Field("TextType", &SpeechRequest::text_type).OmitEmpty(),
                                         Field("VoiceId", &SpeechRequest::voice_id));
};

// The audio, to be read as it arrives, under `context`. Fails with the service's error, as
// "ValidationException: <message>, status code: 400".
Result<std::unique_ptr<Reader>> SynthesizeSpeech(const Context& context, const Session& session,
                                                 const SpeechRequest& speech);

}  // namespace velmor::aws
