// Paths as texts. Each function has two names, which mean the same on a hub.

#include "base/path.h"

#include "automation/functions/library.h"

namespace velmor::functions {
namespace {

std::string JoinElements(expression::Rest elements) {
  std::string path;
  for (const Value& element : elements) path = JoinPath(path, val::String(element));
  return path;
}

}  // namespace

expression::FunctionGroup PathFunctions() {
  expression::FunctionGroup group;
  for (const std::string family : {"Path", "Filepath"}) {
    group.emplace_back(family + "Base", [](const std::string& path) { return BaseName(path); });
    group.emplace_back(family + "Dir", [](const std::string& path) { return FolderName(path); });
    group.emplace_back(family + "Ext", [](const std::string& path) { return Extension(path); });
    group.emplace_back(family + "Join", JoinElements);
  }
  return group;
}

}  // namespace velmor::functions
