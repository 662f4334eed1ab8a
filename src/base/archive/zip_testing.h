// Hostile archives for tests, made as they are written: a bomb is never held whole.

#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velmor::archive {

struct ZeroFile {
  std::string name;
  uint64_t size = 0;  // Of zero bytes, which deflate a thousandfold.
  bool is_folder = false;
};

// The bytes of an archive that holds the files, each deflated. A few hundred bytes stand for each
// megabyte.
std::string ZipOfZeros(const std::vector<ZeroFile>& files);

// An archive whose one file lies below `levels` folders with names of `length` characters, with an
// entry for each folder, as an archiver that keeps folders writes it.
std::string DeepZip(int levels, size_t length, std::string_view file = "x.acs");

}  // namespace velmor::archive
