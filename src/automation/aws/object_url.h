// The URLs by which actions name an object in Amazon S3. A format is one of
//
//   s3-global-path                   s3://BUCKET/KEY
//   {s3,https}-legacy-path           SCHEME://s3.amazonaws.com/BUCKET/KEY
//   {s3,https}-region-path           SCHEME://s3.REGION.amazonaws.com/BUCKET/KEY
//   {s3,https}-legacy-virtual-host   SCHEME://BUCKET.s3.amazonaws.com/KEY
//   {s3,https}-region-virtual-host   SCHEME://BUCKET.s3.REGION.amazonaws.com/KEY
//
// Keys are neither escaped nor unescaped.

#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velmor::aws {

struct S3Object {
  std::string bucket;
  std::string key;
  std::string region;  // Empty when the URL names none.

  bool operator==(const S3Object&) const = default;
};

// Tries `formats` in their order, skipping unknown ones; when there are none, all shapes. Either
// scheme is accepted wherever there are two, and "s3-REGION" for "s3.REGION".
Result<S3Object> ParseS3Url(std::string_view url, std::span<const std::string_view> formats = {});

// Writes one of the path formats, by default the global one.
Result<std::string> FormatS3Url(const S3Object& object, std::string_view format = {});

}  // namespace velmor::aws
