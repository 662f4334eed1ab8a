#include "automation/components/cameras/cameras.h"

#include "base/embedded.h"

namespace velmor {
EmbeddedFiles CameraFamilyFiles();
}

namespace velmor::action {

Family CameraFamily() {
  return {.kinds = {{"CameraTakePhotos", CameraTakePhotos},
                    {"CameraTakeVideo", CameraTakeVideo},
                    {"InferenceModel", InferenceModel}},
          .specification = CameraFamilyFiles().front().content};
}

}  // namespace velmor::action
