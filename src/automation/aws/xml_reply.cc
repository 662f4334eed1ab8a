#include "automation/aws/xml_reply.h"

#include <pugixml.hpp>
#include <sstream>

namespace velmor::aws {
namespace {

constexpr const char* kS3Namespace = "http://s3.amazonaws.com/doc/2006-03-01/";

}  // namespace

std::string XmlReply::Field(std::string_view name) const {
  const auto found = fields.find(name);
  return found != fields.end() ? found->second : "";
}

Result<XmlReply> ParseXmlReply(std::string_view text) {
  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size());
  if (!parsed) return Errorf("failed to read XML: {}", parsed.description());
  const pugi::xml_node root = document.document_element();
  XmlReply reply{.root = root.name()};
  for (const pugi::xml_node child : root.children()) {
    if (child.type() == pugi::node_element) reply.fields.emplace(child.name(), child.text().get());
  }
  return reply;
}

std::string WriteXmlList(
    std::string_view root, std::string_view item,
    const std::vector<std::vector<std::pair<std::string, std::string>>>& items) {
  pugi::xml_document document;
  pugi::xml_node top = document.append_child(std::string(root).c_str());
  top.append_attribute("xmlns") = kS3Namespace;
  for (const auto& fields : items) {
    pugi::xml_node element = top.append_child(std::string(item).c_str());
    for (const auto& [name, value] : fields) {
      element.append_child(name.c_str()).text().set(value.c_str());
    }
  }
  std::ostringstream out;
  document.save(out, "", pugi::format_raw);
  return out.str();
}

}  // namespace velmor::aws
