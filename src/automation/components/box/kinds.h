// The executors of this family.

#pragma once

#include "automation/engine/contract/component.h"

namespace velmor::action {

// Hands on one payload for each entry of a folder that passes the filters.
Outcome BoxList(Helper& helper, Payload& input);

// Hands on one payload for each file that it fetches, into the payload or a data file.
Outcome BoxDownload(Helper& helper, Payload& input);

// Stores the payload or a data file in a folder, as a new version of a file of that name if there
// is one, and hands the payload on.
Outcome BoxUpload(Helper& helper, Payload& input);

}  // namespace velmor::action
