// What MQTT clients send and receive.

#pragma once

#include <string>

namespace velmor::mqtt {

// The qualities of service run from 0, at most once, over 1, at least once, to 2, exactly once.
inline constexpr int kMaxQos = 2;

struct Message {
  std::string topic;
  std::string payload;  // Any bytes.
  int qos = 0;
  bool retain = false;
};

// Without a user name the password is not sent either.
struct Login {
  std::string username;
  std::string password;
};

}  // namespace velmor::mqtt
