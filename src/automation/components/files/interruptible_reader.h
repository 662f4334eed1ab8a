// Reading what may be very long or never end: a large file, a pipe, a terminal or a device.

#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/file.h"

namespace velmor::action {

// As File::Open(), but a named pipe is not waited for until it is read. The file must be read
// through an InterruptibleReader.
Result<File> OpenWithoutWaiting(std::string_view path);

// Fails as soon as the context has ended. What it reads must stay open meanwhile.
class InterruptibleReader : public Reader {
 public:
  // `path` is for errors.
  InterruptibleReader(Context context, int descriptor, std::string path)
      : context_(std::move(context)), descriptor_(descriptor), path_(std::move(path)) {}
  InterruptibleReader(Context context, const File& file)
      : InterruptibleReader(std::move(context), file.GetDescriptor(), file.Path()) {}

  Result<size_t> Read(std::span<char> buffer) override;

 private:
  Context context_;
  int descriptor_;
  std::string path_;
};

}  // namespace velmor::action
