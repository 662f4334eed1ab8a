#include "base/path.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace velmor {
namespace {

using Elements = std::vector<std::string_view>;

// The elements of the cleaned path; ".." remains only at the front of a relative one.
Elements CleanElements(std::string_view path) {
  const bool absolute = IsAbsolutePath(path);
  Elements elements;
  while (!path.empty()) {
    const std::string_view element = path.substr(0, path.find('/'));
    path.remove_prefix(std::min(element.size() + 1, path.size()));

    if (element.empty() || element == ".") continue;
    if (element == ".." && !elements.empty() && elements.back() != "..") {
      elements.pop_back();
    } else if (element != ".." || !absolute) {
      elements.push_back(element);
    }
  }
  return elements;
}

std::string JoinElements(const Elements& elements, bool absolute) {
  if (elements.empty() && !absolute) return ".";
  return fmt::format("{}{}", absolute ? "/" : "", fmt::join(elements, "/"));
}

bool ClimbsOut(std::string_view path) {
  const Elements elements = CleanElements(path);
  return !elements.empty() && elements.front() == "..";
}

bool HasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

std::string CleanPath(std::string_view path) {
  return JoinElements(CleanElements(path), IsAbsolutePath(path));
}

std::string JoinPath(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (const std::string_view part : parts) {
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return joined.empty() ? joined : CleanPath(joined);
}

std::pair<std::string_view, std::string_view> SplitPath(std::string_view path) {
  const size_t slash = path.rfind('/');
  const size_t name = slash == std::string_view::npos ? 0 : slash + 1;
  return {path.substr(0, name), path.substr(name)};
}

std::string BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.ends_with('/')) path.remove_suffix(1);
  return path.empty() ? "/" : std::string(SplitPath(path).second);
}

std::string FolderName(std::string_view path) { return CleanPath(SplitPath(path).first); }

std::string Extension(std::string_view path) {
  const std::string_view name = SplitPath(path).second;
  return std::string(name.substr(std::min(name.rfind('.'), name.size())));
}

std::string BaseTrimExtension(std::string_view path) {
  const std::string name = BaseName(path);
  return name.substr(0, name.size() - Extension(name).size());
}

bool IsAbsolutePath(std::string_view path) { return path.starts_with('/'); }

bool IsHiddenFile(std::string_view path) { return BaseName(path).starts_with('.'); }

bool IsPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         !HasNul(name);
}

bool IsWithin(std::string_view folder, std::string_view path) {
  const Result<std::string> relative = RelativePath(folder, path);
  return relative && !ClimbsOut(*relative);
}

Result<std::string> RelativePath(std::string_view base, std::string_view target) {
  const Elements from = CleanElements(base);
  const Elements to = CleanElements(target);
  const auto [up, down] = std::ranges::mismatch(from, to);
  if (IsAbsolutePath(base) != IsAbsolutePath(target) || (up != from.end() && *up == "..")) {
    return Errorf("Rel: can't make {} relative to {}", target, base);
  }

  Elements steps(from.end() - up, "..");
  steps.insert(steps.end(), down, to.end());
  return JoinElements(steps, /*absolute=*/false);
}

std::string CanonicalPath(std::string_view root, std::string_view name) {
  if (root.empty()) return std::string(name);
  return IsAbsolutePath(name) ? CleanPath(name) : JoinPath(root, name);
}

std::string ConfinePath(std::string_view root, std::string_view name) {
  if (root.empty()) return std::string(name);
  return JoinPath(root, JoinPath("/", name));
}

Result<std::string> ConfinePathStrictly(std::string_view root, std::string_view name) {
  if (HasNul(name) || ClimbsOut(JoinPath(".", name))) {
    return Error(kErrOutsideFolder).Wrap("{}", name);
  }
  return ConfinePath(CleanPath(root), name);
}

}  // namespace velmor
