// The keys and values of a URL's query or of a form.

#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace velmor::net {

// Keys are exact and sorted; the values of a repeated key keep their order.
class Query {
 public:
  using Map = std::map<std::string, std::vector<std::string>, std::less<>>;

  Query() = default;
  Query(std::initializer_list<std::pair<std::string, std::string>> pairs);

  // Fails on a pair that holds a ";" or a bad escape.
  static Result<Query> Parse(std::string_view text);

  // Leaves such pairs out.
  static Query ParseLeniently(std::string_view text);

  // The first value of `key`; Get() gives "" when there is none.
  std::string Get(std::string_view key) const;
  std::optional<std::string> Find(std::string_view key) const;
  std::span<const std::string> GetAll(std::string_view key) const;
  bool Has(std::string_view key) const { return values_.contains(key); }

  void Add(std::string key, std::string value);
  void Set(std::string key, std::string value);
  void Remove(std::string_view key);

  // "a=1&b=x+y", sorted by key.
  std::string Encode() const;

  bool Empty() const { return values_.empty(); }
  Map::const_iterator begin() const { return values_.begin(); }
  Map::const_iterator end() const { return values_.end(); }

  bool operator==(const Query&) const = default;

 private:
  Map values_;
};

}  // namespace velmor::net
