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

}  // namespace velmor::image
