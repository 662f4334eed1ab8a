#include "value/xml/xml.h"

#include <pugixml.hpp>

#include "base/io.h"
#include "base/text.h"
#include "value/json.h"

namespace velmor::xml {
namespace {

constexpr std::string_view kTextKey = "#text";

std::string_view LocalName(std::string_view name) {
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Siblings of one name gather into a List, in document order.
void Add(Object& parent, std::string_view key, Value child) {
  const auto found = parent.find(key);
  if (found == parent.end()) {
    parent.emplace(std::string(key), std::move(child));
  } else if (found->second.IsList()) {
    found->second.MutableList().push_back(std::move(child));
  } else {
    found->second = List{std::move(found->second), std::move(child)};
  }
}

Result<Value> Convert(const pugi::xml_node& element, size_t depth) {
  if (depth > kMaxDepth) return Errorf("xml: nested deeper than {} elements", kMaxDepth);
  Object members;
  for (const pugi::xml_attribute& attribute : element.attributes()) {
    Add(members, fmt::format("-{}", LocalName(attribute.name())), std::string(attribute.value()));
  }
  std::string text;
  for (const pugi::xml_node& child : element.children()) {
    if (child.type() == pugi::node_element) {
      Add(members, LocalName(child.name()), TRY(Convert(child, depth + 1)));
    } else if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      text += child.value();
    }
  }
  const std::string_view trimmed = TrimSpace(text);
  if (members.empty()) return Value(trimmed);
  if (!trimmed.empty()) members.emplace(std::string(kTextKey), Value(trimmed));
  return Value(std::move(members));
}

// What the reader's node of an element or an attribute and the Value made from it may take, with
// their share of the copy of the text and of the Lists of siblings as they grow: 4 MiB of "<b/>"
// took 113 MB to read, of "<tt:X/>" 85 MB, and of "<bbb/>" 72 MB.
constexpr size_t kNodeCost = 160;

// The elements and attributes that a text may hold: its tags, and the values set inside them.
size_t MostNodes(std::string_view text) {
  size_t nodes = 0;
  bool in_tag = false;
  char quote = 0;
  for (const char c : text) {
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '<') {
      in_tag = true;
      ++nodes;
    } else if (in_tag && c == '>') {
      in_tag = false;
    } else if (in_tag && (c == '"' || c == '\'')) {
      quote = c;
    } else if (in_tag && c == '=') {
      ++nodes;
    }
  }
  return nodes;
}

void Collect(const Value& value, std::vector<Value>& into) {
  if (const List* list = value.IfList()) {
    into.insert(into.end(), list->begin(), list->end());
  } else {
    into.push_back(value);
  }
}

}  // namespace

Result<Value> Parse(std::string_view text) {
  // A document may cost to read what a JSON text of its size may.
  const size_t bound = json::DefaultDecodeCost(text.size());
  if (const size_t nodes = MostNodes(text);
      nodes > (bound - std::min(bound, text.size())) / kNodeCost) {
    return Error(kErrTooLarge,
                 fmt::format("xml: {} bytes of up to {} elements and attributes cost more than {} "
                             "bytes to read",
                             text.size(), nodes, bound));
  }
  pugi::xml_document document;
  const pugi::xml_parse_result parsed =
      document.load_buffer(text.data(), text.size(), pugi::parse_default);
  if (!parsed) {
    return Errorf("xml: {} at offset {}", parsed.description(), parsed.offset);
  }
  const pugi::xml_node root = document.document_element();
  if (!root) return Error("xml: no element");
  Object tree;
  tree.emplace(std::string(LocalName(root.name())), TRY(Convert(root, 1)));
  return Value(std::move(tree));
}

std::vector<Value> ValuesAt(const Value& tree, std::string_view path) {
  std::vector<Value> current{tree};
  for (const std::string_view step : Split(path, ".")) {
    std::vector<Value> next;
    for (const Value& value : current) {
      if (const Value* member = value.IsObject() ? value.Find(step) : nullptr) {
        Collect(*member, next);
      }
    }
    current = std::move(next);
  }
  return current;
}

Result<Value> FirstAt(const Value& tree, std::string_view path) {
  std::vector<Value> values = ValuesAt(tree, path);
  if (values.empty()) return kErrPathDoesNotExist;
  return std::move(values.front());
}

std::string TextAt(const Value& tree, std::string_view path) {
  const std::vector<Value> values = ValuesAt(tree, path);
  if (values.empty() || !values.front().IsText()) return {};
  return *values.front().IfText();
}

std::string Escape(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&apos;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

}  // namespace velmor::xml
