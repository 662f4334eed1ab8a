// The ways of making a text harmless in each of the languages that meet in an HTML document.

#pragma once

#include <string>
#include <string_view>

namespace velmor::templates {

// Stands in for a value that no escaping could make safe in its place.
inline constexpr std::string_view kRefused = "unsafe";

// For element text and quoted attributes. The bytes of `also` become references too.
std::string EscapeHtml(std::string_view text, std::string_view also = {});

// For the inside of a script's string, whichever its quotes. The bytes of `also` are escaped too.
std::string EscapeScriptString(std::string_view text, std::string_view also = {});

// For the inside of a style sheet's string.
std::string EscapeStyleString(std::string_view text);

}  // namespace velmor::templates
