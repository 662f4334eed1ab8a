#include "devices/video/recording/avi_recording.h"

#include "base/file.h"
#include "base/path.h"
#include "platform/log/log.h"

namespace velmor::video {

Result<AviRecording> AviRecording::Create(FileBuilder& builder, const AviFormat& format) {
  builder.WithExt("avi");
  const std::string path = builder.Fullpath();
  // A folder that cannot be made shows as the failure to create the file.
  if (!builder.Dir().empty()) (void)MakeFolders(builder.Dir(), 0777);
  Result<AviWriter> writer = AviWriter::Create(path, format);
  if (!writer) return writer.error().Wrap("save video as avi to {}", path);
  return AviRecording(std::move(*writer));
}

void AviRecording::Add(std::string_view jpeg) {
  const Status added = writer_.AddFrame(jpeg);
  // Once for each run of refused frames: a full disk refuses every frame until there is room.
  if (!added && !refusing_) log::Error("Record video to {}: {}", writer_.Path(), added.error());
  refusing_ = !added;
}

Status AviRecording::Finish() {
  TRY(writer_.Close());
  if (writer_.FrameCount() == 0) {
    (void)Remove(writer_.Path());
    return Errorf("no frames recorded to {}", writer_.Path());
  }
  return {};
}

}  // namespace velmor::video
