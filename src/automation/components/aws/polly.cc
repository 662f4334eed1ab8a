/*
 * Turns text into speech with Amazon Polly and either saves the audio to a file or plays it. The
 * properties are read first, then one request yields a reader, which is consumed by the saving or
 * the playing.
 */
#include "automation/aws/polly.h"

#include "automation/components/aws/kinds.h"
#include "automation/components/sound/player.h"
#include "automation/transfers/transfers.h"
#include "base/file.h"
#include "base/text.h"

namespace velmor::action {
Outcome AwsPollySpeech(Helper& helper, Payload& input) {
  const Properties& properties = helper.GetProperties();
  std::string text = TRY(properties.GetStringRequired("Text"));
  std::string voice_id = TRY(properties.GetStringRequired("Voice"));
  aws::SpeechRequest speech{.text = std::move(text), .voice_id = std::move(voice_id)};
  speech.engine = properties.GetStringDefault("Engine", "standard");
  if (properties.GetBoolDefault("IsSSML", false)) speech.text_type = "ssml";
  // The check ignores case, so the value is lowered before the comparison: "Save" saves as well.
  const bool save = AsciiLower(properties.GetStringDefault(
                        "Method", "play", InIgnoreCase({"play", "save"}))) == "save";
  // Before the request, which costs money.
  const std::string name = save ? TRY(properties.GetStringRequired("Filename")) : "";

  const aws::Session session = TRY(NewAwsSession(helper));
  const Context context = TimeoutContext(helper, 0);
  const std::unique_ptr<Reader> audio =
      TRY(aws::SynthesizeSpeech(context, session, speech), "failed to synthesize speech");

  if (save) {
    TRY(SaveToFile(helper.DataCanonicalPath(name), *audio));
  } else {
    // The run alone may stop what is being heard.
    TRY(PlayMp3Stream(helper.GetContext(), *audio), "failed to play");
  }
  // The input's payload goes on as the output; the audio itself is not part of it.
  return NewPayload(input.GetPayload());
}

}  // namespace velmor::action
