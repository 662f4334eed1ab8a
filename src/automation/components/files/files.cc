#include "automation/components/files/files.h"

#include "base/embedded.h"

namespace velmor {
EmbeddedFiles FileFamilyFiles();
}

namespace velmor::action {

Family FileFamily() {
  return {
      .kinds =
          {
              {"Exec", ExecCommand},
              {"FileCopy", FileCopy},
              {"FileDelete", FileDelete},
              {"FileList", FileList},
              {"FileRead", FileRead},
              {"FileRename", FileRename},
              {"FileWrite", FileWrite},
          },
      .specification = FileFamilyFiles().front().content,
  };
}

}  // namespace velmor::action
