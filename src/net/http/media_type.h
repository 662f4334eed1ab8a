// Media types: reading and writing them with their parameters, and finding the type of a file.

#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velmor::http {

inline constexpr std::string_view kBinaryType = "application/octet-stream";
inline constexpr std::string_view kJsonType = "application/json";
inline constexpr std::string_view kPlainTextType = "text/plain; charset=utf-8";
inline constexpr std::string_view kUrlEncodedFormType = "application/x-www-form-urlencoded";

// The value of a "Content-Type" or "Content-Disposition" header.
struct MediaType {
  // Decodes quoted values and the extended and continued ones of RFC 2231.
  static Result<MediaType> Parse(std::string_view text);

  // The parameter's value, or "".
  std::string Parameter(std::string_view name) const;

  // Parameters come in alphabetical order, quoted where needed, and in the form of RFC 2231 when
  // they hold anything but printable ASCII.
  std::string ToString() const;

  // Both the type and the names of parameters are in lower case.
  std::string type;
  std::map<std::string, std::string, std::less<>> parameters;
};

// `value` in double quotes, with its quotes and backslashes escaped.
std::string QuoteParameter(std::string_view value);

// The "Content-Disposition" of a download that is to be saved as `file_name`.
std::string AttachmentDisposition(std::string_view file_name);

// The type for an extension such as ".png", in any letter case, from a built-in table and then from
// /etc/mime.types; empty when it is unknown. Text types are given the charset UTF-8.
std::string TypeByExtension(std::string_view extension);

// The type for the extension of `path`; kBinaryType when that is unknown.
std::string TypeOfFile(std::string_view path);

// How much of its input DetectContentType() looks at.
inline constexpr size_t kSniffLength = 512;

// The type that the WHATWG sniffing rules find for `content`; kBinaryType when they find none.
std::string_view DetectContentType(std::string_view content);

}  // namespace velmor::http
