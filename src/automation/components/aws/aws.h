// The kinds that use Amazon Web Services: S3 objects and Polly's speech.

#pragma once

#include "automation/engine/contract/component.h"

namespace velmor::action {

Family AwsFamily();

}  // namespace velmor::action
