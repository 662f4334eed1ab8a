// castrin with the video site at VIDEO_SITE, and with little patience when IMPATIENT is set.

#include "base/environment.h"
#include "base/options/options.h"
#include "tools/cast/cast_tool.h"

int main(int argc, char** argv) {
  using namespace velmor;
  cast::Surroundings surroundings{.video_site_url = GetEnvironment("VIDEO_SITE")};
  if (FindEnvironment("IMPATIENT")) surroundings.answer_timeout = 200ms;
  return cast::RunCastTool(CommandLineWords(argc, argv), surroundings);
}
