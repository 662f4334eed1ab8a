// Makes a cast device on the local network play a URL, a local file or a video.

#include "base/options/options.h"
#include "tools/cast/cast_tool.h"

int main(int argc, char** argv) {
  return velmor::cast::RunCastTool(velmor::CommandLineWords(argc, argv));
}
