// The templates of the LED matrix, each of which draws a reading over an icon of its own.

#pragma once

#include <string_view>
#include <vector>

#include "base/image/image.h"
#include "base/result.h"

namespace velmor::matrix {

// In place of a colour's name: the colour follows the reading.
inline constexpr std::string_view kAutomaticColor = "auto";

std::vector<std::string_view> TemplateNames();

// Fails when there is no template of that name, or `value` is not of the kind that it shows.
Result<image::Image> DrawTemplate(std::string_view name, std::string_view value,
                                  std::string_view color_name);

}  // namespace velmor::matrix
