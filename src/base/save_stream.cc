/*
 * Creates, fills and closes a file, removing it if that fails midway.
 */
#include "base/save_stream.h"

#include "base/file.h"

namespace velmor {

Status SaveStream(std::string_view path, Reader& content) {
  File file = TRY(File::Create(path));
  // TRY leaves only this lambda, so a failure in it still reaches the removal below.
  const Status saved = [&]() -> Status {
    TRY(file.ChargeToDisk());
    TRY(Copy(file, content));
    return file.Close();
  }();
  if (!saved) Remove(path).Ignore();
  return saved;
}

}  // namespace velmor
