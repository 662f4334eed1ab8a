/*
 * Tells picture formats apart by a table of first bytes, which serves both DetectFormat and
 * UsualExtension, and separately walks a JPEG from marker to marker to see whether it is complete.
 * No pixel is decoded, and the content is only viewed, never copied.
 */
#include "base/image/format.h"

#include <algorithm>

namespace velmor::image {
namespace {

using namespace std::string_view_literals;

struct Signature {
  std::string_view start;  // "?" stands for any byte.
  Format format;
  std::string_view extension;
};

// The suffix sv keeps the zero bytes of the TIFF signatures; a plain literal would end at the
// first zero and match on less.
constexpr Signature kSignatures[] = {
    {"BM", Format::kBmp, ".bmp"},
    {"GIF8", Format::kGif, ".gif"},
    {"\xFF\xD8\xFF", Format::kJpeg, ".jpg"},
    {"\x89PNG", Format::kPng, ".png"},
    {"II*\0"sv, Format::kTiff, ".tif"},
    {"MM\0*"sv, Format::kTiff, ".tif"},
    {"RIFF????WEBP", Format::kWebp, ".webp"},
};

const Signature* FindSignature(std::string_view content) {
  const auto agree = [](char wanted, char found) { return wanted == '?' || wanted == found; };
  for (const Signature& signature : kSignatures) {
    const std::string_view start = content.substr(0, signature.start.size());
    // Content shorter than the signature differs in length and does not match. The signature must
    // stay the first range, or a question mark in the content would act as the wildcard.
    if (std::ranges::equal(signature.start, start, agree)) return &signature;
  }
  return nullptr;
}

}  // namespace

std::optional<Format> DetectFormat(std::string_view content) {
  const Signature* signature = FindSignature(content);
  return signature != nullptr ? std::optional(signature->format) : std::nullopt;
}

std::string_view UsualExtension(std::string_view content) {
  const Signature* signature = FindSignature(content);
  return signature != nullptr ? signature->extension : "";
}

namespace {

constexpr uint8_t kMarkerStart = 0xFF;
constexpr uint8_t kStartOfImage = 0xD8;
constexpr uint8_t kEndOfImage = 0xD9;
constexpr uint8_t kStartOfScan = 0xDA;
constexpr uint8_t kTemporary = 0x01;

// Markers without a length: the restarts within a scan, and TEM.
bool StandsAlone(uint8_t marker) {
  return marker == kTemporary || (marker >= 0xD0 && marker <= 0xD7);
}

}  // namespace

bool IsWholeJpeg(std::string_view content) {
  // Where char is signed, a byte of 0xFF would read as -1 and never equal a marker without this
  // cast.
  const auto byte = [content](size_t at) { return static_cast<uint8_t>(content[at]); };
  if (content.size() < 4 || byte(0) != kMarkerStart || byte(1) != kStartOfImage) return false;
  size_t at = 2;
  bool scanned = false;
  while (true) {
    if (at >= content.size() || byte(at) != kMarkerStart) return false;
    while (at < content.size() && byte(at) == kMarkerStart) ++at;  // Fill bytes.
    if (at >= content.size()) return false;
    const uint8_t marker = byte(at++);
    if (marker == kEndOfImage) return scanned;
    if (StandsAlone(marker)) continue;
    if (content.size() - at < 2) return false;
    // Most significant byte first, and counting its own two bytes: 00 10 means 16, of which 14 are
    // payload. A length below 2 is therefore malformed.
    const size_t length = size_t{byte(at)} << 8 | byte(at + 1);
    if (length < 2 || content.size() - at < length) return false;
    at += length;
    if (marker != kStartOfScan) continue;
    scanned = true;
    // The scan's data, where 0xFF stands only before a stuffed zero or a restart, up to the next
    // marker.
    while (at + 1 < content.size() &&
           !(byte(at) == kMarkerStart && byte(at + 1) != 0 && !StandsAlone(byte(at + 1)))) {
      ++at;
    }
    // The data ran out before another marker, so the end of the image is missing.
    if (at + 1 >= content.size()) return false;
  }
}

}  // namespace velmor::image
