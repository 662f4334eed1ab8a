// Pictures as cameras hand them on, decoded only when somebody needs the pixels, and the video
// files and streams that the video operations give.

#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "base/duration.h"
#include "base/image/image.h"
#include "base/result.h"
#include "base/time.h"
#include "devices/video/media/file_builder.h"

namespace velmor::video {

// Encodes a picture: baseline JPEG at quality 75, or PNG. Without a picture they fail with the
// application error "no content".
Result<std::string> EncodeJpeg(const std::optional<image::Image>& picture);
Result<std::string> EncodePng(const std::optional<image::Image>& picture);

// Creates or empties "<base_name>.jpg" in `folder`, made when missing, and writes the picture as
// EncodeJpeg() does. Gives the file's path. A file made before a failure stays.
Result<std::string> SaveImageAsJpeg(const std::optional<image::Image>& picture,
                                    std::string_view folder, std::string_view base_name);

// The encoded picture as the camera delivered it. A snapshot is used by one task at a time.
struct Snapshot {
  const std::string& Bytes() const { return bytes; }

  // The picture, decoded at the first call; null, and no failure, for a snapshot without bytes.
  // It lasts as long as the snapshot and its picture: a picture may take hundreds of megabytes,
  // and is not copied.
  Result<const image::Image*> Image();
  void SetImage(image::Image picture) { img = std::move(picture); }

  // From the header alone; 0 and 0 when it cannot be read.
  image::Size WidthHeight() const;

  // Decodes JPEG (with the standard Huffman tables where a Motion JPEG frame has none) and PNG,
  // and refuses every other format with an application error of the code VE_Not_Supported. A
  // failure leaves the picture and the format as they were.
  Status Decode();

  // The picture in the format that Decode() recognised. Not stored.
  Result<std::string> Encode() const;

  // SaveImageAsJpeg() of the picture, for callers to whom a failure makes no difference.
  void SaveAsJpeg(std::string_view folder, std::string_view base_name);

  std::string name;  // Optional; a saved picture's name is made from it.
  Time create_date;
  Duration time_spent{};  // How long taking it took, where the kind measures it.
  std::string bytes;      // JPEG, PNG, or one JPEG frame of an MJPEG stream.
  std::optional<image::Image> img;
  std::string format;  // "jpeg" or "png" once decoded.
};

struct Video {
  std::string filename;
};

// Runs `record` with the file `name` in a new folder of the system's temporary folder that only
// this user may enter, and removes the folder with whatever was recorded in it. A trial recording
// only tells whether a stream can be recorded. A fixed name in the shared temporary folder could
// be another user's file, which would fail the trial, or a link that the recording would follow.
Result<Video> RecordTrial(std::string_view name,
                          const std::function<Result<Video>(FileBuilder& file)>& record);

struct Stream {
  std::string rtsp;  // The URI of the live stream.
};

// Decodes one frame of a Motion JPEG stream, which often defines no Huffman table: such a frame
// is decoded again with the standard tables put before its scan.
Result<image::Image> DecodeMjpeg(std::string_view frame);

// Decodes a picture of a camera or one given for inference: JPEG, Motion JPEG frames included, or
// PNG. Any other content, BMP among it, fails with image::kErrUnknownFormat.
Result<image::Image> DecodePicture(std::string_view bytes);

}  // namespace velmor::video
