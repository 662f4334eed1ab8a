#include "base/archive/zip_testing.h"

#include <algorithm>
#include <cstring>

#include "base/archive/zip_writer.h"
#include "base/io.h"
#include "support/expect.h"

namespace velmor::archive {
namespace {

class Zeros : public Reader {
 public:
  explicit Zeros(uint64_t count) : left_(count) {}

  Result<size_t> Read(std::span<char> buffer) override {
    const size_t count = std::min<uint64_t>(buffer.size(), left_);
    std::memset(buffer.data(), 0, count);  // A call of its own, fast also when unoptimised.
    left_ -= count;
    return count;
  }

 private:
  uint64_t left_;
};

}  // namespace

std::string ZipOfZeros(const std::vector<ZeroFile>& files) {
  StringWriter output;
  ZipWriter zip(output);
  for (const ZeroFile& file : files) {
    Zeros content(file.size);
    MUST(zip.Add({.name = file.name, .is_folder = file.is_folder}, content));
  }
  MUST(zip.Close());
  return output.Take();
}

std::string DeepZip(int levels, size_t length, std::string_view file) {
  std::vector<ZeroFile> entries;
  std::string folder;
  for (int level = 0; level < levels; ++level) {
    folder += std::string(length, 'd') + "/";
    entries.push_back({.name = folder, .is_folder = true});
  }
  entries.push_back({.name = folder + std::string(file), .size = 1});
  return ZipOfZeros(entries);
}

}  // namespace velmor::archive
