#include "devices/analytics/records.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/uuid.h"

namespace velmor::analytics {
namespace {

std::string ChannelName(int64_t channel, std::string_view name) {
  return fmt::format("Channel{}@{}", channel, name);
}

}  // namespace

const Node* Server::FindNode(std::string_view node_id) const {
  const auto found = std::ranges::find(nodes, node_id, &Node::id);
  return found == nodes.end() ? nullptr : &*found;
}

std::string NewIdentifier() { return Uuid::Random().ToString(); }

std::vector<Node> ServerChannels(std::string_view name, int64_t count) {
  std::vector<Node> nodes;
  for (int64_t channel = 1; channel <= count; ++channel) {
    nodes.push_back({NewIdentifier(), ChannelName(channel, name), channel});
  }
  return nodes;
}

std::vector<Node> CameraChannels(std::string_view name, int64_t count) {
  if (count == 0) return {{NewIdentifier(), std::string(name), 0}};
  return ServerChannels(name, count);
}

std::vector<Node> UpdatedServerChannels(const std::vector<Node>& stored, std::string_view name,
                                        int64_t count) {
  std::vector<Node> nodes;
  for (const Node& node : stored) {
    if (std::cmp_greater_equal(nodes.size(), count)) break;
    nodes.push_back({node.id, ChannelName(node.channel, name), node.channel});
  }
  for (int64_t channel = static_cast<int64_t>(stored.size()) + 1; channel <= count; ++channel) {
    nodes.push_back({NewIdentifier(), ChannelName(channel, name), channel});
  }
  return nodes;
}

std::vector<Node> UpdatedCameraChannels(const std::vector<Node>& stored, std::string_view name,
                                        int64_t count) {
  if (count != 0) return UpdatedServerChannels(stored, name, count);
  return {{stored.empty() ? NewIdentifier() : stored.front().id, std::string(name), 0}};
}

}  // namespace velmor::analytics
