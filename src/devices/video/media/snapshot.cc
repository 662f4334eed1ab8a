/*
 * Turns a camera's encoded bytes into a picture when its pixels are asked for, and back into JPEG
 * or PNG. Snapshot::Image() calls Decode(), which goes through DecodePicture() and, for JPEG,
 * DecodeMjpeg(), then stores the picture and its format. Encode() depends on both of these. Errors
 * of the image library are turned into application errors in Decode(), while the free decoding
 * functions pass them on as they are.
 */
#include "devices/video/media/snapshot.h"

#include "base/file.h"
#include "base/image/decode.h"
#include "base/image/encode.h"
#include "base/image/format.h"
#include "base/image/jpeg_tables.h"
#include "base/text.h"
#include "devices/video/media/file_builder.h"
#include "platform/rest/app_error.h"

namespace velmor::video {
namespace {

// Opens the segment of a JPEG stream that defines Huffman tables.
constexpr std::string_view kDhtMarker = "\xFF\xC4";
// Opens a scan. Tables have to be defined before it, so it marks where DecodeMjpeg() puts them in.
constexpr std::string_view kSosMarker = "\xFF\xDA";

Error NotSupported(std::string message) {
  return MakeError({.code = kCodeNotSupported, .message = std::move(message)});
}

Error UnsupportedFormat() {
  return NotSupported("unsupported image format: please use JPEG or PNG");
}

Error NoContent() { return MakeError({.message = "no content"}); }

}  // namespace

Result<std::string> EncodeJpeg(const std::optional<image::Image>& picture) {
  if (!picture) return NoContent();
  return image::EncodeJpeg(*picture);
}

Result<std::string> EncodePng(const std::optional<image::Image>& picture) {
  if (!picture) return NoContent();
  return image::EncodePng(*picture);
}

Result<std::string> SaveImageAsJpeg(const std::optional<image::Image>& picture,
                                    std::string_view folder, std::string_view base_name) {
  FileBuilder builder;
  builder.InDir(folder).WithName(base_name).WithExt("jpg");
  File file = TRY(builder.CreateFile());
  const Result<std::string> encoded = EncodeJpeg(picture);
  if (!encoded) return MakeError({.message = "encode as JPEG", .cause = encoded.error()});
  TRY(file.Write(*encoded));
  // Closed by hand, so that a failure to close reaches the caller instead of a path.
  TRY(file.Close());
  return file.Path();
}

void Snapshot::SaveAsJpeg(std::string_view folder, std::string_view base_name) {
  if (Image()) SaveImageAsJpeg(img, folder, base_name).Ignore();  // Nobody waits for it.
}

Result<image::Image> DecodeMjpeg(std::string_view frame) {
  Result<image::Image> decoded = image::Decode(frame);
  // A missing table is the one error worth a second attempt; a complete JPEG is decoded once.
  if (decoded || !decoded.Is(image::kErrNoHuffmanTable)) return decoded;

  // A baseline frame has a single scan: whatever follows a second scan marker is dropped.
  const size_t scan = frame.find(kSosMarker);
  // Without a scan there is no place to put the tables, so the first error stands.
  if (scan == std::string_view::npos) return decoded;
  const std::string_view rest = frame.substr(scan + kSosMarker.size());
  // When there is no second marker, find() gives npos and substr() takes all of the rest.
  const std::string_view second = rest.substr(0, rest.find(kSosMarker));
  // The order is what came before the scan, the tables, then the scan. The scan marker is written
  // again because `rest` starts behind it.
  const std::string completed = std::string(frame.substr(0, scan)) + std::string(kDhtMarker) +
                                image::StandardHuffmanSegment() + std::string(kSosMarker) +
                                std::string(second);
  return image::Decode(completed);
}

Result<const image::Image*> Snapshot::Image() {
  // A picture that is already there wins over the bytes, one given to SetImage() included. A
  // failed decoding is not remembered, so the next call tries again.
  if (!img && !bytes.empty()) TRY(Decode());
  return img ? &*img : nullptr;
}

image::Size Snapshot::WidthHeight() const {
  const std::optional<image::Format> found = image::DetectFormat(bytes);
  // Content of no known format leaves `found` empty, which equals neither value, so it gets the
  // zero size too.
  if (found != image::Format::kJpeg && found != image::Format::kPng) return {};
  return image::ReadSize(bytes).value_or(image::Size{});
}

Result<image::Image> DecodePicture(std::string_view bytes) {
  // Unrecognised content is handled like BMP: both reach the default case and its error.
  switch (image::DetectFormat(bytes).value_or(image::Format::kBmp)) {
    case image::Format::kJpeg:
      return DecodeMjpeg(bytes);
    case image::Format::kPng:
      return image::Decode(bytes);
    default:
      return Error(image::kErrUnknownFormat);
  }
}

Status Snapshot::Decode() {
  // DecodePicture() gives one error for refused formats and for content of no format at all.
  // `found` tells them apart: a GIF is asked to be JPEG or PNG, while "random bytes" is no valid
  // image.
  const std::optional<image::Format> found = image::DetectFormat(bytes);
  Result<image::Image> decoded = DecodePicture(bytes);
  if (!decoded) {
    if (decoded.Is(image::kErrUnknownFormat)) {
      if (found) return UnsupportedFormat();
      return NotSupported("provided content is not a valid image");
    }
    return MakeError({.message = "unable to decode the image due to an unexpected error",
                      .cause = decoded.error()});
  }
  img = std::move(*decoded);
  // DecodePicture() succeeds for JPEG and PNG alone, so what is not JPEG here is PNG.
  format = found == image::Format::kJpeg ? "jpeg" : "png";
  return {};
}

Result<std::string> Snapshot::Encode() const {
  // `format` is open to callers, so its case is ignored. Before any decoding it is empty and ends
  // in the unsupported format error, even if a picture was set.
  const std::string lower = AsciiLower(format);
  if (lower == "png") return EncodePng(img);
  if (lower == "jpeg") return EncodeJpeg(img);
  return UnsupportedFormat();
}

Result<Video> RecordTrial(std::string_view name,
                          const std::function<Result<Video>(FileBuilder& file)>& record) {
  const TemporaryFolder folder =
      TRY(TemporaryFolder::Create("velmor-trial-"), "make a folder for a trial recording");
  // The path is split into folder, name and extension, so `record` can change the extension and
  // still write to the private folder.
  FileBuilder file = FileBuilder::FileAt(folder.Path(name));
  return record(file);
}

}  // namespace velmor::video
