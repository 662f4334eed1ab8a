// Writing a recording's JPEG frames into an AVI file named by a file builder: what the RTSP and
// the USB cameras share.

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/video/avi_writer.h"
#include "devices/video/media/file_builder.h"

namespace velmor::video {

class AviRecording {
 public:
  // Gives the builder the extension "avi", makes its folder and creates the file. Fails with
  // "save video as avi to <path>: <cause>".
  static Result<AviRecording> Create(FileBuilder& builder, const AviFormat& format);

  // A frame that the file refuses (past its size limit, a failed write) is skipped; the first of
  // each run of refused frames is logged as an error.
  void Add(std::string_view jpeg);

  // Closes the file with its index. A file that got no frame is removed, and that is a failure.
  Status Finish();

  const std::string& Path() const { return writer_.Path(); }

 private:
  explicit AviRecording(AviWriter writer) : writer_(std::move(writer)) {}

  AviWriter writer_;
  bool refusing_ = false;  // Whether the last frame was refused.
};

}  // namespace velmor::video
