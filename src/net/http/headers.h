// The header fields of a request, a reply or a part of a multipart body.

#pragma once

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::http {

// Fields keep their order and spelling; names match in any letter case. Whatever is put in, no
// field can break out of its line: CR, LF and NUL in a value become blanks, and a field whose name
// is no token is not added.
class Headers {
 public:
  struct Field {
    std::string name;
    std::string value;

    bool operator==(const Field&) const = default;
  };

  Headers() = default;
  Headers(std::initializer_list<Field> fields);

  // The first value of `name`; Get() gives "" when there is none. Views last until the next change.
  std::string_view Get(std::string_view name) const;
  std::optional<std::string_view> Find(std::string_view name) const;
  std::vector<std::string_view> GetAll(std::string_view name) const;
  bool Has(std::string_view name) const { return Find(name).has_value(); }
  size_t Count(std::string_view name) const;

  // The trimmed, non-empty items of all the comma-separated values of `name`.
  std::vector<std::string_view> GetList(std::string_view name) const;

  // Whether `token` is among those items, in any letter case.
  bool HasToken(std::string_view name, std::string_view token) const;

  void Add(std::string_view name, std::string_view value);
  void Set(std::string_view name, std::string_view value);
  void Remove(std::string_view name);

  // Appends "Name: value\r\n" for each field.
  void AppendTo(std::string& text) const;

  bool Empty() const { return fields_.empty(); }
  std::vector<Field>::const_iterator begin() const { return fields_.begin(); }
  std::vector<Field>::const_iterator end() const { return fields_.end(); }

  bool operator==(const Headers&) const = default;

 private:
  template <typename Visit>
  bool AnyItem(std::string_view name, Visit visit) const;

  std::vector<Field> fields_;
};

// What methods, field names and unquoted parameter values are made of.
bool IsTokenCharacter(char character);
bool IsToken(std::string_view text);

// "content-TYPE" gives "Content-Type". A name that is no token stays as it is.
std::string CanonicalName(std::string_view name);

// "Sun, 06 Nov 1994 08:49:37 GMT". Reading also takes the two obsolete forms.
std::string FormatDate(std::chrono::sys_seconds time);
std::optional<std::chrono::sys_seconds> ParseDate(std::string_view text);

}  // namespace velmor::http
