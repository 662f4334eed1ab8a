// The small XML documents that S3 answers with, and the one that it is sent.

#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace velmor::aws {

// The root element's name, and the texts of its child elements by their names.
struct XmlReply {
  std::string root;
  std::map<std::string, std::string, std::less<>> fields;

  std::string Field(std::string_view name) const;
};

// Fails on a text that is no XML document.
Result<XmlReply> ParseXmlReply(std::string_view text);

// <root xmlns="..."><item><name>value</name>...</item>...</root>, escaped as needed.
std::string WriteXmlList(
    std::string_view root, std::string_view item,
    const std::vector<std::vector<std::pair<std::string, std::string>>>& items);

}  // namespace velmor::aws
