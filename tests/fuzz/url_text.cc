// What URLs and queries make of any text, and that a URL that is read is written so as to read back
// the same.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/query.h"
#include "net/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmor;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const Result<net::Url> url = net::Url::Parse(text)) {
    const Result<net::Url> again = net::Url::Parse(url->ToString());
    if (!again || again->ToString() != url->ToString()) std::abort();
    url->Resolve(*again).ToString();
    url->Target();
  }
  net::Query::Parse(text).Ignore();
  net::Query::ParseLeniently(text);
  net::UnescapePath(text).Ignore();
  net::UnescapeQuery(text).Ignore();
  return 0;
}
