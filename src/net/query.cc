#include "net/query.h"

#include "base/text.h"
#include "net/url.h"

namespace velmor::net {
namespace {

Status AddPair(Query& query, std::string_view pair) {
  if (pair.empty()) return {};
  if (Contains(pair, ';')) return Error("invalid semicolon separator in query");
  const Halves halves = Cut(pair, "=");
  std::string key = TRY(UnescapeQuery(halves.before));
  std::string value = TRY(UnescapeQuery(halves.after));
  query.Add(std::move(key), std::move(value));
  return {};
}

}  // namespace

Query::Query(std::initializer_list<std::pair<std::string, std::string>> pairs) {
  for (const auto& [key, value] : pairs) Add(key, value);
}

Result<Query> Query::Parse(std::string_view text) {
  Query query;
  for (const std::string& pair : Split(text, "&")) TRY(AddPair(query, pair));
  return query;
}

Query Query::ParseLeniently(std::string_view text) {
  Query query;
  for (const std::string& pair : Split(text, "&")) AddPair(query, pair).Ignore();  // Left out.
  return query;
}

std::string Query::Get(std::string_view key) const { return Find(key).value_or(""); }

std::optional<std::string> Query::Find(std::string_view key) const {
  const std::span<const std::string> values = GetAll(key);
  if (values.empty()) return std::nullopt;
  return values.front();
}

std::span<const std::string> Query::GetAll(std::string_view key) const {
  const auto found = values_.find(key);
  if (found == values_.end()) return {};
  return found->second;
}

void Query::Add(std::string key, std::string value) {
  values_[std::move(key)].push_back(std::move(value));
}

void Query::Set(std::string key, std::string value) {
  values_[std::move(key)] = {std::move(value)};
}

void Query::Remove(std::string_view key) { values_.erase(std::string(key)); }

std::string Query::Encode() const {
  std::vector<std::string> pairs;
  for (const auto& [key, values] : values_) {
    for (const std::string& value : values) {
      pairs.push_back(EscapeQuery(key) + "=" + EscapeQuery(value));
    }
  }
  return Join(pairs, "&");
}

}  // namespace velmor::net
