// What Hanna PCA3xx water-quality controllers speak on their bus: Modbus ASCII, but with exception
// replies that repeat the register.

#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "value/record.h"

namespace velmor::pca3xx {

inline constexpr int kMaxAddress = 32;

// A run of holding registers.
struct Block {
  uint16_t first_register = 0;
  uint16_t count = 0;
};

inline constexpr Block kParameters{0x160B, 4};
inline constexpr Block kStatusWords{0x1406, 3};

// Fails for an address below 0 or above kMaxAddress.
Result<std::string> ReadRequest(int address, Block block);

struct Reading {
  static constexpr std::string_view kName = "PCA3xx-Data";
  int address = 0;
  double chlorine = 0;
  double ph = 0;
  double orp = 0;
  double temperature = 0;

  static constexpr auto kFields =
      Fields(Field("Address", &Reading::address), Field("Chlorine", &Reading::chlorine),
             Field("pH", &Reading::ph), Field("ORP", &Reading::orp),
             Field("Temperature", &Reading::temperature));
};

// A status word, and each of its bits by name.
struct StatusWord {
  int status = 0;
  std::map<std::string, bool> flags;

  static constexpr auto kFields =
      Fields(Field("Status", &StatusWord::status), Field("Flags", &StatusWord::flags));
};

struct RegisterStatus {
  static constexpr std::string_view kName = "PCA3xx-Status";
  int address = 0;
  StatusWord error;
  StatusWord alarm;
  StatusWord warning;

  static constexpr auto kFields =
      Fields(Field("Address", &RegisterStatus::address), Field("Error", &RegisterStatus::error),
             Field("Alarm", &RegisterStatus::alarm), Field("Warning", &RegisterStatus::warning));
};

// A controller refused to tell its parameters.
struct Refusal {
  static constexpr std::string_view kName = "PCA3xx-Error";
  int address = 0;
  std::string error_code;  // Two hexadecimal digits.
  std::string error_description = {};

  static constexpr auto kFields =
      Fields(Field("Address", &Refusal::address), Field("ErrorCode", &Refusal::error_code),
             Field("ErrorDescription", &Refusal::error_description));
};

// The kName of each is the name by which data descriptions match it.
using Message = std::variant<Reading, RegisterStatus, Refusal>;

class MessageParser {
 public:
  // The messages that `chunk` completes. Other replies, and those that are too short, are dropped.
  // The checksum is not looked at.
  std::vector<Message> Parse(std::string_view chunk);

 private:
  std::string buffer_;
};

}  // namespace velmor::pca3xx
