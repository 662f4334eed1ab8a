/*
 * Masks JSON string values by searching the text for key endings rather than parsing it, with one
 * pass per marker over the result of the pass before.
 */
#include "services/admin/logging/masking.h"

#include <array>

namespace velmor::admin {
namespace {

// Each ends with the key's closing quote.
constexpr std::array<std::string_view, 5> kMarkers = {"assword\"", "pwd\"", "oken\"",
                                                      "Credential\"", "rivateKey\""};

size_t SkipBlanks(std::string_view text, size_t at) {
  while (at < text.size() &&
         (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) {
    ++at;
  }
  return at;
}

// For the marker pwd" and the text {"pwd":"abc"}, it copies up to and including the quote before
// abc, adds ****, and resumes at the closing quote.
std::string HideBy(std::string_view marker, std::string_view text) {
  std::string result;
  size_t done = 0;  // What of `text` has gone into `result`.
  size_t search = 0;
  while (true) {
    const size_t found = text.find(marker, search);
    if (found == std::string_view::npos) break;
    size_t at = SkipBlanks(text, found + marker.size());
    // Moved on before the checks, so that a marker without a colon and a string after it is not
    // found again forever.
    search = found + marker.size();
    if (at >= text.size() || text[at] != ':') continue;
    at = SkipBlanks(text, at + 1);
    if (at >= text.size() || text[at] != '"') continue;
    const size_t begin = at + 1;
    size_t end = begin;
    while (end < text.size() && !(text[end] == '"' && text[end - 1] != '\\')) ++end;
    result.append(text.substr(done, begin - done)).append("****");
    done = end;
    search = end < text.size() ? end + 1 : end;
  }
  result.append(text.substr(done));
  return result;
}

}  // namespace

std::string HideSecretValues(std::string_view text) {
  std::string masked(text);
  for (const std::string_view marker : kMarkers) masked = HideBy(marker, masked);
  return masked;
}

}  // namespace velmor::admin
