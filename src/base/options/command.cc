#include "base/options/command.h"

#include <algorithm>
#include <cstdio>

#include "base/text.h"

namespace velmor {
namespace {

using Words = std::span<const std::string>;

const Subcommand* FindCommand(const CommandTree& tree, std::string_view name) {
  const auto found = std::ranges::find(tree.commands, name, &Subcommand::Name);
  return found != tree.commands.end() ? &*found : nullptr;
}

// Before the command is known, every option but the root's flags is taken to have a value.
bool TakesNextWord(const Subcommand& root, std::string_view word) {
  const bool is_long = word.starts_with("--");
  if (Contains(word, '=') || word == "--help" || word == "-h") return false;
  if (!is_long && word.size() != 2) return false;
  return std::ranges::none_of(root.options, [&](const Option& option) {
    const bool is_meant = is_long ? option.name == word.substr(2) : option.letter == word[1];
    return is_meant && option.type == Option::kFlag;
  });
}

// The position of the first word that is neither an option nor its value, or the end.
size_t FindCommandWord(const Subcommand& root, Words words) {
  for (size_t i = 0; i < words.size() && words[i] != "--"; ++i) {
    if (!words[i].starts_with('-')) return i;
    if (TakesNextWord(root, words[i])) ++i;
  }
  return words.size();
}

std::string ListCommands(const CommandTree& tree) {
  std::string text;
  for (const Subcommand& command : tree.commands) {
    if (!command.hidden) text += fmt::format("  {:<11} {}\n", command.Name(), command.summary);
  }
  return text + fmt::format("  {:<11} {}\n", "help", "Help about any command");
}

std::string Section(std::string_view title, std::string_view lines) {
  if (lines.empty()) return "";
  return fmt::format("\n{}:\n{}\n", title, TrimRight(lines, "\n"));
}

std::string Usage(const CommandTree& tree, const Subcommand& command) {
  const bool is_root = &command == &tree.root;
  std::vector<Option> options = command.options;
  options.push_back({"help", Option::kFlag, fmt::format("help for {}", command.Name())});

  std::string text = fmt::format("Usage:\n  {} {} [flags]\n", tree.root.Name(),
                                 is_root ? "[command]" : command.use);
  text += Section("Examples", command.example);
  if (is_root) text += Section("Available Commands", ListCommands(tree));
  text += Section("Flags", DescribeOptions(options, OptionDialect::kLong));
  if (!is_root) {
    text += Section("Global Flags", DescribeOptions(tree.root.options, OptionDialect::kLong));
  }
  return text;
}

Status PrintHelp(const CommandTree& tree, const Subcommand& command) {
  fmt::print("{}\n\n{}", command.summary, Usage(tree, command));
  return {};
}

Status Execute(const CommandTree& tree, const Subcommand& command, Words words) {
  std::vector<Option> options = command.options;
  options.insert(options.end(), tree.root.options.begin(), tree.root.options.end());

  const Result<Arguments> parsed = ParseOptions(options, words, OptionDialect::kLong);
  if (parsed.Is(kErrHelpRequested)) return PrintHelp(tree, command);
  const Arguments arguments = TRY(parsed);
  if (!command.run) return PrintHelp(tree, command);
  if (command.check) TRY(command.check(arguments.words));
  return command.run(arguments);
}

Status Reported(const CommandTree& tree, const Subcommand& command, Status outcome) {
  std::fflush(stdout);
  if (!outcome) fmt::print(stderr, "Error: {}\n{}", outcome.error(), Usage(tree, command));
  return outcome;
}

}  // namespace

WordsCheck ExactlyWords(size_t count) {
  return [count](Words words) -> Status {
    if (words.size() == count) return {};
    return Errorf("accepts {} arg(s), received {}", count, words.size());
  };
}

WordsCheck AtLeastWords(size_t count) {
  return [count](Words words) -> Status {
    if (words.size() >= count) return {};
    return Errorf("requires at least {} arg(s), only received {}", count, words.size());
  };
}

WordsCheck OneOfWords(std::vector<std::string> choices) {
  return [choices = std::move(choices)](Words words) -> Status {
    TRY(ExactlyWords(1)(words));
    if (std::ranges::find(choices, words[0]) != choices.end()) return {};
    return Errorf("invalid argument: {}", Quote(words[0]));
  };
}

std::string_view Subcommand::Name() const { return Cut(use, " ").before; }

Subcommand VersionCommand(std::string_view version) {
  return {.use = "version",
          .summary = "Show application version information",
          .run = [text = std::string(version)](const Arguments&) -> Status {
            fmt::print("{}", text);
            return {};
          }};
}

Status RunCommand(const CommandTree& tree, Words words) {
  const size_t position = FindCommandWord(tree.root, words);
  if (position == words.size()) return Reported(tree, tree.root, Execute(tree, tree.root, words));

  const std::string& name = words[position];
  if (name == "help") {
    const Subcommand* topic = FindCommand(tree, words.back());
    return PrintHelp(tree, topic != nullptr ? *topic : tree.root);
  }

  if (const Subcommand* command = FindCommand(tree, name)) {
    std::vector<std::string> rest(words.begin(), words.end());
    rest.erase(rest.begin() + static_cast<ptrdiff_t>(position));
    return Reported(tree, *command, Execute(tree, *command, rest));
  }
  if (const Subcommand* command = FindCommand(tree, tree.fallback)) {
    return Reported(tree, *command, Execute(tree, *command, words));
  }
  return Reported(tree, tree.root,
                  Errorf("unknown command {} for {}", Quote(name), Quote(tree.root.Name())));
}

}  // namespace velmor
