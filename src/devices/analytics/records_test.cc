#include "devices/analytics/records.h"

#include <gtest/gtest.h>

#include <set>

namespace velmor::analytics {
namespace {

std::vector<std::string> Names(const std::vector<Node>& nodes) {
  std::vector<std::string> names;
  for (const Node& node : nodes) names.push_back(node.name + "/" + std::to_string(node.channel));
  return names;
}

TEST(ChannelsTest, ServersKeepTheirNodesThroughShrinkingGrowingAndRenaming) {
  const std::vector<Node> made = ServerChannels("Gate", 3);
  EXPECT_EQ(Names(made),
            (std::vector<std::string>{"Channel1@Gate/1", "Channel2@Gate/2", "Channel3@Gate/3"}));
  EXPECT_EQ(std::set<std::string>({made[0].id, made[1].id, made[2].id}).size(), 3);
  EXPECT_EQ(made[0].id.size(), 36);
  EXPECT_EQ(made[0].id[14], '4');  // version 4

  const std::vector<Node> shrunk = UpdatedServerChannels(made, "Gate", 2);
  ASSERT_EQ(shrunk.size(), 2);
  EXPECT_EQ(shrunk[1], made[1]);

  const std::vector<Node> grown = UpdatedServerChannels(shrunk, "Door", 3);
  EXPECT_EQ(Names(grown),
            (std::vector<std::string>{"Channel1@Door/1", "Channel2@Door/2", "Channel3@Door/3"}));
  EXPECT_EQ(grown[0].id, made[0].id);
  EXPECT_NE(grown[2].id, made[2].id);

  EXPECT_TRUE(ServerChannels("Gate", 0).empty());
  EXPECT_TRUE(UpdatedServerChannels(made, "Gate", -1).empty());
}

TEST(ChannelsTest, ACameraOfNoChannelsHasOneNodeOfChannelZero) {
  const std::vector<Node> made = CameraChannels("Hall", 0);
  EXPECT_EQ(Names(made), std::vector<std::string>{"Hall/0"});

  // Growing keeps that node and adds channels after the old count.
  const std::vector<Node> grown = UpdatedCameraChannels(made, "Hall", 2);
  EXPECT_EQ(Names(grown), (std::vector<std::string>{"Channel0@Hall/0", "Channel2@Hall/2"}));
  EXPECT_EQ(grown[0].id, made[0].id);

  const std::vector<Node> back = UpdatedCameraChannels(grown, "Lobby", 0);
  EXPECT_EQ(Names(back), std::vector<std::string>{"Lobby/0"});
  EXPECT_EQ(back[0].id, made[0].id);

  EXPECT_TRUE(CameraChannels("Hall", -1).empty());
  EXPECT_EQ(Names(UpdatedCameraChannels({}, "Hall", 0)), std::vector<std::string>{"Hall/0"});
}

}  // namespace
}  // namespace velmor::analytics
