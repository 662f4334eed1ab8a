// The hub's apps are folders named "*.app", which may hold further apps. An app's identifier is the
// names on the way to it, without that ending, joined by "/"; so is that of what lies inside it.

#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velmor::installation {

using AppVisitor = std::function<Status(const std::string& path, const std::string& id)>;

// Decides about an entry that cannot be examined, such as a broken link: a success skips it.
using UnreadableAppHandler = std::function<Status(const Error& error)>;

// Visits the apps below `root`, in name order and each before those inside it, until the first
// error. Without a handler, an entry that cannot be examined is such an error. A folder that cannot
// be listed has no apps.
Status WalkApps(std::string_view root, const AppVisitor& visit,
                const UnreadableAppHandler& on_unreadable = {});

// The same for the installation's own folder of apps.
Status WalkApps(const AppVisitor& visit, const UnreadableAppHandler& on_unreadable = {});

std::vector<std::string> SplitId(std::string_view id);
std::string JoinId(const std::vector<std::string>& parts);

// The last part; empty when the identifier ends in "/".
std::string LocalId(std::string_view id);

}  // namespace velmor::installation
