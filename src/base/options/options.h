// Command-line options. A program lists its options, parses its words, and asks by name:
//
//   const Option options[] = {{"baud", Option::kInteger, "baud rate", "115200"}};
//   const Arguments arguments = ParseOrExit("dongle exec", options, words);
//   Open(arguments.Integer("baud"));
//
// Programs with sub-commands use base/options/command.h.

#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/result.h"

namespace velmor {

// "help", or "h" where no option has that name, was given.
inline constexpr ErrorKind kErrHelpRequested{"help requested"};

struct Option {
  enum Type {
    kText,
    kFlag,  // Stands alone, or takes "=true" or "=false".
    kInteger,
    kPort,      // 0 to 65535.
    kDuration,  // "5m", "90s".
    kList,      // Repeatable; commas separate entries too, except inside double quotes.
  };

  std::string name;
  Type type = kText;
  std::string help;
  std::string fallback;  // The default, as it would be written on the command line.
  char letter = 0;       // The short form, in the long dialect.
  bool hidden = false;
};

// In both, a value follows "=" or is the next word, and "--" ends the options.
enum class OptionDialect {
  // "-name" and "--name" are the same. The first other word ends the options.
  kSimple,
  // "--name", and short forms that may be run together ("-vp80"). Other words may stand between.
  kLong,
};

// What a command line said. An option that was not given has its default; one that does not exist
// reads as empty, false or zero.
class Arguments {
 public:
  bool WasGiven(std::string_view name) const;

  // The value as text: numbers in decimal, flags as "true" or "false", lists joined by commas.
  std::string Text(std::string_view name) const;

  bool Flag(std::string_view name) const;
  int64_t Integer(std::string_view name) const;
  Duration GetDuration(std::string_view name) const;
  std::vector<std::string> List(std::string_view name) const;

  // The words that are no options.
  std::vector<std::string> words;

 private:
  friend class OptionParser;

  struct Setting {
    std::vector<std::string> entries;
    bool given = false;
  };

  std::map<std::string, Setting, std::less<>> settings_;
};

// The words of a command line after the program's name.
std::vector<std::string> CommandLineWords(int argc, const char* const* argv);

// Fails for an unknown option, a missing or unfit value, and with kErrHelpRequested.
Result<Arguments> ParseOptions(std::span<const Option> options, std::span<const std::string> words,
                               OptionDialect dialect);

// The options that are not hidden, in order, with their help texts and defaults.
std::string DescribeOptions(std::span<const Option> options, OptionDialect dialect);

// Parses in the simple dialect. A request for help prints it and ends the process with status 0; an
// error is printed with the help, and ends it with status 2. Given a program's name, the help is
// "Usage of NAME:" and the options, on standard error.
Arguments ParseOrExit(const std::function<void()>& print_help, std::span<const Option> options,
                      std::span<const std::string> words);
Arguments ParseOrExit(std::string_view program, std::span<const Option> options,
                      std::span<const std::string> words);

}  // namespace velmor
