#include "services/admin/host/host_values.h"

#include "base/path.h"
#include "base/text.h"

namespace velmor::admin {
namespace {

// The longest name of a folder entry that Linux's file systems take.
constexpr size_t kMaxFileNameBytes = 255;

}  // namespace

Status CheckHostLine(std::string_view name, std::string_view line) {
  if (HasLineBreakOrNul(line)) return Errorf("{} holds a line break or NUL", name);
  return {};
}

Status CheckHostPassword(std::string_view name, std::string_view password) {
  return CheckHostLine(name, password);
}

Status CheckHostText(std::string_view name, std::string_view text) {
  if (HasAsciiControl(text)) return Errorf("{} holds a control character", name);
  return {};
}

Status CheckHostFileName(std::string_view name, std::string_view file_name) {
  TRY(CheckHostText(name, file_name));
  if (!IsPlainName(file_name)) return Errorf("{} is no plain file name", name);
  if (file_name.size() > kMaxFileNameBytes) return Errorf("{} is too long for a file name", name);
  return {};
}

}  // namespace velmor::admin
