// Stand-in host programs for unit tests of the appliance's features. Name
// `services_admin_host_testing` in TEST_DEPS to use them.

#pragma once

#include <string>
#include <string_view>

namespace velmor::admin {

// Puts a program `name` into `folder` that appends one line to `record` for each run: its name,
// its arguments in brackets, its working folder and what it read, as in
// "nsenter [-t] [1] [-m] [reboot] [-f] in /tmp read \n". It then runs `then` as shell text, with
// the arguments it got, to answer as the real program would (print lines, exit 3).
void AddRecordingProgram(const std::string& folder, std::string_view name,
                         const std::string& record, std::string_view then = {});

// Puts "act" into `folder`: it runs its first argument as shell text, with the rest as arguments.
void AddActingProgram(const std::string& folder);

}  // namespace velmor::admin
