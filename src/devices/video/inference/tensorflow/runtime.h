// The TensorFlow library (the 1.x line), which the video manager opens when a model first needs
// it, so that a machine without it runs everything else.

#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "base/shared_library.h"

namespace velmor::inference {

class TensorFlowRuntime {
 public:
  // The library's functions; only this module's sources see their declarations.
  struct Functions;

  // The library installed for the video manager. A failure is not kept: a library installed
  // meanwhile is opened at the next call. Safe to call from any thread.
  static Result<std::shared_ptr<const TensorFlowRuntime>> Installed();

  // The library at `path`; fails when it cannot be opened or lacks a function that the core
  // calls. The library stays loaded for the rest of the process.
  static Result<std::shared_ptr<const TensorFlowRuntime>> Open(const std::string& path);

  explicit TensorFlowRuntime(std::unique_ptr<const Functions> functions);
  ~TensorFlowRuntime();

  const Functions& Calls() const { return *functions_; }

 private:
  std::unique_ptr<const Functions> functions_;
};

}  // namespace velmor::inference
