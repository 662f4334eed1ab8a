// The coordinator's files, inference models, sensor charts and kiosk settings as a feature of the
// service: their routes, which every kind of host has.

#pragma once

#include "services/admin/features.h"

namespace velmor::admin {

Feature FilesFeature();

}  // namespace velmor::admin
