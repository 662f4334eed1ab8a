// Programs with sub-commands ("sandrow server start --port 8080"), in the long option dialect. The
// command "help" and the option "--help" come with them.

#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/options/options.h"

namespace velmor {

// Judges the words of a command that are no options.
using WordsCheck = std::function<Status(std::span<const std::string> words)>;

WordsCheck ExactlyWords(size_t count);
WordsCheck AtLeastWords(size_t count);

// Exactly one word, which is one of `choices`.
WordsCheck OneOfWords(std::vector<std::string> choices);

struct Subcommand {
  std::string_view Name() const;

  std::string use;  // The name, and after a blank what the help shows of its words.
  std::string summary;
  std::string example;
  std::vector<Option> options;
  WordsCheck check;                             // Without one, any words will do.
  std::function<Status(const Arguments&)> run;  // Without one, the help is printed.
  bool hidden = false;
};

struct CommandTree {
  // Runs when no command is named. Its options are options of every command.
  Subcommand root;
  std::vector<Subcommand> commands;

  // The command that takes the whole line when its first word is no command. Empty: an error.
  std::string fallback;
};

// The command "version", which prints `version` without a line end.
Subcommand VersionCommand(std::string_view version);

// Runs the command that `words` name. Help goes to standard output. An error, of the command line
// or of the command, is printed on standard error with the command's usage, and returned.
Status RunCommand(const CommandTree& tree, std::span<const std::string> words);

}  // namespace velmor
