// HTML as a reader without a browser would like to see it.

#pragma once

#include <string>
#include <string_view>

namespace velmor::html {

// Keeps the text, its paragraphs, lines and list items, and the addresses of its links.
std::string ToPlainText(std::string_view html);

}  // namespace velmor::html
