#include "automation/components/sound/sound.h"

#include "automation/components/files/interruptible_reader.h"
#include "automation/components/sound/player.h"
#include "base/build_platform.h"
#include "base/embedded.h"
#include "base/file.h"
#include "base/path.h"

namespace velmor {
EmbeddedFiles SoundFamilyFiles();
EmbeddedFiles SoundEffects();
}  // namespace velmor

namespace velmor::action {
namespace {

Outcome SoundEffect(Helper& helper, Payload& input) {
  const std::string type = TRY(helper.GetProperties().GetStringRequired("Type"));
  const std::string path = JoinPath("sounddata", type + ".mp3");
  const std::optional<std::string_view> effect = FindEmbedded(SoundEffects(), path);
  if (!effect) {
    return Errorf(kErrNotFound, "not found: {}: open {}: file does not exist", type, path);
  }

  StringReader mp3{std::string(*effect)};
  TRY(PlayMp3Stream(helper.GetContext(), mp3), "failed to play");
  return NewPayload(input.GetPayload());
}

Outcome SoundPlay(Helper& helper, Payload& input) {
  const std::string name = TRY(helper.GetProperties().GetStringRequired("Filename"));
  // A pipe or a device may keep the run waiting for its next bytes; it is read so that the run can
  // still be cancelled, and leaves the sound output to the others then.
  const File file =
      TRY(OpenWithoutWaiting(helper.DataCanonicalPath(name, "sounds")), "not found: {}", name);
  InterruptibleReader mp3(helper.GetContext(), file);
  TRY(PlayMp3Stream(helper.GetContext(), mp3), "failed to play");
  return NewPayload(input.GetPayload());
}

// An action that was made for a board with pins loads here too, and says why it cannot run.
Outcome Gpio(Helper&, Payload&) {
  return Errorf("component not supported on {}/{}", kBuildSystem, kBuildArchitecture);
}

}  // namespace

Family SoundFamily() {
  return {
      .kinds =
          {
              {"GPIORead", Gpio},
              {"GPIOWrite", Gpio},
              {"SoundEffect", SoundEffect},
              {"SoundPlay", SoundPlay},
          },
      .specification = SoundFamilyFiles().front().content,
  };
}

}  // namespace velmor::action
