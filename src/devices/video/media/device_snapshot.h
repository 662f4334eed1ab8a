// The pictures that the data processor keeps of each camera: JPEG files in a folder for each day
// below the camera's media folder, the oldest deleted beyond a maximum.

#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "devices/video/media/snapshot.h"
#include "devices/video/settings/configuration.h"

namespace velmor::video {

// Stores the picture as JPEG at quality 95 in the day's folder below the media folder's folder of
// `device_id`, named by the sortable time, the snapshot's name (or the device id and "automated")
// and ".jpg", and gives its path. A name that is taken waits for the next tenth of a second, so no
// picture overwrites another. With purging on, the oldest pictures of the device beyond the
// maximum go first. Fails with the decoding error, or with "save as JPEG: ...".
Result<std::string> SaveDeviceSnapshot(const Context& context, std::string_view device_id,
                                       Snapshot& snapshot,
                                       const MediaSettings& media = Configuration::Get().media);

}  // namespace velmor::video
