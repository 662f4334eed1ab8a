// Pictures as cameras hand them on, the video files and streams that their video operations give,
// and the names of the media files that they write.

#pragma once

#include <string>

#include "base/duration.h"
#include "base/time.h"

namespace velmor::video {

// The encoded picture as the camera delivered it. A snapshot is used by one task at a time.
struct Snapshot {
  const std::string& Bytes() const { return bytes; }

  std::string name;  // Optional; a saved picture's name is made from it.
  Time create_date;
  Duration time_spent{};  // How long taking it took, where the kind measures it.
  std::string bytes;      // JPEG, PNG, or one JPEG frame of an MJPEG stream.
};

struct Video {
  std::string filename;
};

struct Stream {
  std::string rtsp;  // The URI of the live stream.
};

}  // namespace velmor::video
