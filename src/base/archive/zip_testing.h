// Hostile archives for tests, made as they are written: a bomb is never held whole.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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

// The archive, which has no Zip64 records, with its directory record of the member `name` repeated
// so that the directory names it `times` times, as a copy would then write it.
std::string RepeatMember(std::string_view archive, std::string_view name, int times);

}  // namespace velmor::archive
