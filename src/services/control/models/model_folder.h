// The folder from which the video manager loads its models, one sub-folder each. A package is
// unpacked and checked in a hidden staging folder, and only then takes the place of a model.

#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/file.h"
#include "base/io.h"
#include "services/control/models/model.h"

namespace velmor::control {

// A package that has arrived. Whatever is not installed goes with the object.
struct StagedPackage {
  TemporaryFolder staging;
  std::string archive_name;  // As messages call it; its stem may name the package's top folder.
};

struct InstalledModel {
  Model model;
  bool replaced = false;  // Whether there was one of that name before.
};

// All methods may be called from any thread.
class ModelFolder {
 public:
  explicit ModelFolder(std::string path) : path_(std::move(path)) {}

  // Fails, with the kind kErrParameter, for a name that no model's folder may have.
  static Status CheckName(std::string_view name);

  const std::string& Path() const { return path_; }

  // In byte order of their names.
  Result<std::vector<Model>> List() const;

  // Fails with "inference model not deployed", of the kind kErrResourceNotFound.
  Result<Model> Find(std::string_view name) const;

  Result<StagedPackage> Stage(std::string archive_name, Reader& content) const;

  // Installs the package as the model `name`; but "people.2" becomes "people" when that is the name
  // of the package's data kind. A failure changes nothing.
  Result<InstalledModel> Install(const StagedPackage& package, std::string_view name);

  Status Delete(const Model& model);

  // Removes the staging folders that a crash has left. Nothing may be staged meanwhile.
  void RemoveLeftovers() const;

 private:
  const std::string path_;
  mutable std::mutex mutex_;  // Held while models are listed, swapped or deleted.
};

}  // namespace velmor::control
