/*
 * Runs the ffmpeg program to encode a test pattern into a temporary folder, then cuts the
 * resulting byte stream apart at its start codes.
 */
#include "base/video/video_testing.h"

#include <fmt/format.h>

#include "base/file.h"
#include "base/process.h"
#include "base/text.h"

namespace velmor::video {

std::vector<std::string> TestH264Units(int frames, int width, int height) {
  const Result<TemporaryFolder> folder = TemporaryFolder::Create();
  if (!folder) return {};
  const std::string raw = folder->Path() + "/in.h264";
  const Result<std::string> made =
      CommandOutput({}, {{"ffmpeg",
                          "-v",
                          "error",
                          "-f",
                          "lavfi",
                          "-i",
                          fmt::format("testsrc=size={}x{}:rate=10", width, height),
                          "-frames:v",
                          std::to_string(frames),
                          "-pix_fmt",
                          "yuv420p",
                          "-c:v",
                          "libx264",
                          "-g",
                          "10",
                          "-bf",
                          "0",
                          "-f",
                          "h264",
                          raw}});
  // Any failure, of the folder or of the encoder, gives an empty list, so a test should check that
  // it got units.
  if (!made) return {};
  std::vector<std::string> units;
  for (const std::string& piece :
       Split(ReadFile(raw).value_or(""), std::string_view("\0\0\1", 3))) {
    // A start code may have four bytes, 00 00 00 01, whose first zero stays at the end of the
    // piece before. At the head of the stream that piece is the zero alone, trims to nothing and
    // is skipped.
    const std::string_view unit = TrimSuffix(piece, std::string_view("\0", 1));
    if (!unit.empty()) units.emplace_back(unit);
  }
  return units;
}

}  // namespace velmor::video
