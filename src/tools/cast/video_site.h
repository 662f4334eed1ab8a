// The video site's remote-control service, through which its receiver is told what to play.

#pragma once

#include <string>
#include <string_view>

#include "base/context.h"

namespace velmor::cast {

inline constexpr std::string_view kVideoSiteUrl = "https://www.youtube.com/";

// The identifier in the URL of a watch page; any other text is taken for an identifier itself.
Result<std::string> ParseVideoId(std::string_view argument);

// Makes the screen play the video. `site_url` ends in "/".
Status PlayVideo(const Context& context, std::string_view site_url, const std::string& screen_id,
                 const std::string& video_id);

}  // namespace velmor::cast
