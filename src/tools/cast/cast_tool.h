// The command line of castrin, which makes a cast device play a URL, a local file or a video.

#pragma once

#include <span>
#include <string>

#include "base/duration.h"
#include "tools/cast/video_site.h"

namespace velmor::cast {

// What tests replace.
struct Surroundings {
  std::string video_site_url{kVideoSiteUrl};
  Duration answer_timeout = 10s;
};

// Gives the exit status.
int RunCastTool(std::span<const std::string> words, const Surroundings& surroundings = {});

}  // namespace velmor::cast
