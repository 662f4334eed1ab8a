#include "base/save_stream.h"

#include "base/file.h"

namespace velmor {

Status SaveStream(std::string_view path, Reader& content) {
  File file = TRY(File::Create(path));
  TRY(Copy(file, content));
  return file.Close();
}

}  // namespace velmor
