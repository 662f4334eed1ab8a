// The kinds that work on the host's files and run its commands. A relative name is taken from the
// data folder; an absolute name, or "..", may leave it.

#pragma once

#include "automation/engine/contract/component.h"

namespace velmor::action {

Family FileFamily();

Outcome FileRead(Helper& helper, Payload& input);
Outcome FileWrite(Helper& helper, Payload& input);
Outcome FileDelete(Helper& helper, Payload& input);
Outcome FileCopy(Helper& helper, Payload& input);
Outcome FileRename(Helper& helper, Payload& input);
Outcome FileList(Helper& helper, Payload& input);
Outcome ExecCommand(Helper& helper, Payload& input);

}  // namespace velmor::action
