#include "base/options/options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "base/duration_text.h"
#include "base/numbers.h"
#include "base/text.h"

namespace velmor {
namespace {

using Texts = std::vector<std::string>;

constexpr int kUsageErrorStatus = 2;

// One line of comma-separated values. Only an entry that begins with a quote is quoted, so that
// `tp={"a":1}` needs no escaping.
Result<Texts> SplitList(std::string_view text) {
  Texts entries;
  for (bool more = !text.empty(); more; more = ConsumePrefix(text, ",")) {
    std::string& entry = entries.emplace_back();
    for (bool first = true; ConsumePrefix(text, "\""); first = false) {
      const Halves quoted = Cut(text, "\"");
      if (!quoted.found) return Error("missing closing quote");
      entry.append(first ? "" : "\"").append(quoted.before);
      text = quoted.after;
    }
    entry += ConsumeWhile(text, [](char c) { return c != ','; });
  }
  return entries;
}

// Checks a value, and gives it in the form that Arguments keeps.
Result<Texts> ReadValue(Option::Type type, std::string_view text) {
  std::string value(text);
  switch (type) {
    case Option::kList:
      return SplitList(text);
    case Option::kFlag:
      value = TRY(ParseBool(text)) ? "true" : "false";
      break;
    case Option::kInteger:
      value = std::to_string(TRY(ParseInt(text, kBaseFromPrefix)));
      break;
    case Option::kPort:
      value = std::to_string(TRY(ParseInt<uint16_t>(text, kBaseFromPrefix)));
      break;
    case Option::kDuration:
      TRY(ParseDuration(text));
      break;
    case Option::kText:
      break;
  }
  return Texts{value};
}

std::string_view TypeHint(Option::Type type) {
  switch (type) {
    case Option::kText:
      return " string";
    case Option::kInteger:
      return " int";
    case Option::kPort:
      return " port";
    case Option::kDuration:
      return " duration";
    case Option::kList:
      return " strings";
    case Option::kFlag:
      break;
  }
  return "";
}

std::string Synopsis(const Option& option, OptionDialect dialect) {
  std::string dashes = "-";
  if (dialect == OptionDialect::kLong) {
    dashes = option.letter != 0 ? fmt::format("-{}, --", option.letter) : "    --";
  }
  return fmt::format("{}{}{}", dashes, option.name, TypeHint(option.type));
}

std::string Explanation(const Option& option) {
  if (option.fallback.empty()) return option.help;
  return fmt::format("{} (default {})", option.help,
                     option.type == Option::kText ? Quote(option.fallback) : option.fallback);
}

}  // namespace

class OptionParser {
 public:
  OptionParser(std::span<const Option> options, std::span<const std::string> words,
               OptionDialect dialect)
      : options_(options), rest_(words), dialect_(dialect) {}

  Result<Arguments> Parse() {
    for (const Option& option : options_) {
      if (option.fallback.empty()) continue;
      arguments_.settings_[option.name].entries =
          ReadValue(option.type, option.fallback).value_or(Texts{option.fallback});
    }

    while (!rest_.empty()) {
      std::string_view word = TakeWord();
      if (word == "--") break;
      if (word == "-" || !ConsumePrefix(word, "-")) {
        arguments_.words.emplace_back(word);
        if (dialect_ == OptionDialect::kSimple) break;
      } else if (ConsumePrefix(word, "-") || dialect_ == OptionDialect::kSimple) {
        TRY(ReadNamed(word));
      } else {
        TRY(ReadLetters(word));
      }
    }
    arguments_.words.insert(arguments_.words.end(), rest_.begin(), rest_.end());
    return std::move(arguments_);
  }

 private:
  std::string_view TakeWord() {
    const std::string_view word = rest_.front();
    rest_ = rest_.subspan(1);
    return word;
  }

  std::string Spelled(std::string_view name) const {
    return fmt::format("{}{}", dialect_ == OptionDialect::kSimple ? "-" : "--", name);
  }

  Status ReadNamed(std::string_view word) {
    const Halves parts = Cut(word, "=");
    const auto option = std::ranges::find(options_, parts.before, &Option::name);
    if (option != options_.end()) {
      return Set(*option, parts.found ? std::optional(parts.after) : std::nullopt);
    }
    if (parts.before == "help" || parts.before == "h") return kErrHelpRequested;
    return Errorf(
        "{}: {}",
        dialect_ == OptionDialect::kSimple ? "flag provided but not defined" : "unknown flag",
        Spelled(parts.before));
  }

  Status ReadLetters(std::string_view letters) {
    while (!letters.empty()) {
      const char letter = letters[0];
      letters.remove_prefix(1);
      const auto option = std::ranges::find(options_, letter, &Option::letter);
      if (option == options_.end()) {
        if (letter == 'h') return kErrHelpRequested;
        return Errorf("unknown shorthand flag: -{}", letter);
      }

      const bool takes_rest = option->type != Option::kFlag && !letters.empty();
      if (ConsumePrefix(letters, "=") || takes_rest) return Set(*option, letters);
      TRY(Set(*option, std::nullopt));
    }
    return {};
  }

  Status Set(const Option& option, std::optional<std::string_view> value) {
    if (!value && option.type == Option::kFlag) value = "true";
    if (!value && rest_.empty()) return Errorf("flag needs an argument: {}", Spelled(option.name));
    if (!value) value = TakeWord();
    const Texts entries = TRY(ReadValue(option.type, *value), "invalid value {} for flag {}",
                              Quote(*value), Spelled(option.name));

    Arguments::Setting& setting = arguments_.settings_[option.name];
    if (!setting.given || option.type != Option::kList) setting.entries.clear();
    setting.entries.insert(setting.entries.end(), entries.begin(), entries.end());
    setting.given = true;
    return {};
  }

  const std::span<const Option> options_;
  std::span<const std::string> rest_;
  const OptionDialect dialect_;
  Arguments arguments_;
};

bool Arguments::WasGiven(std::string_view name) const {
  const auto found = settings_.find(name);
  return found != settings_.end() && found->second.given;
}

std::string Arguments::Text(std::string_view name) const { return Join(List(name), ","); }

bool Arguments::Flag(std::string_view name) const { return Text(name) == "true"; }

int64_t Arguments::Integer(std::string_view name) const { return ParseInt(Text(name)).value_or(0); }

Duration Arguments::GetDuration(std::string_view name) const {
  return ParseDuration(Text(name)).value_or(Duration::zero());
}

Texts Arguments::List(std::string_view name) const {
  const auto found = settings_.find(name);
  return found != settings_.end() ? found->second.entries : Texts();
}

Texts CommandLineWords(int argc, const char* const* argv) {
  return {argv + std::min(argc, 1), argv + argc};
}

Result<Arguments> ParseOptions(std::span<const Option> options, std::span<const std::string> words,
                               OptionDialect dialect) {
  return OptionParser(options, words, dialect).Parse();
}

std::string DescribeOptions(std::span<const Option> options, OptionDialect dialect) {
  size_t width = 0;
  for (const Option& option : options) {
    if (!option.hidden) width = std::max(width, Synopsis(option, dialect).size());
  }

  std::string text;
  for (const Option& option : options) {
    if (option.hidden) continue;
    text += fmt::format("  {:<{}}   {}\n", Synopsis(option, dialect), width, Explanation(option));
  }
  return text;
}

Arguments ParseOrExit(const std::function<void()>& print_help, std::span<const Option> options,
                      std::span<const std::string> words) {
  Result<Arguments> arguments = ParseOptions(options, words, OptionDialect::kSimple);
  if (arguments) return std::move(*arguments);

  const bool wants_help = arguments.Is(kErrHelpRequested);
  if (!wants_help) fmt::print(stderr, "{}\n", arguments.error());
  print_help();
  std::exit(wants_help ? EXIT_SUCCESS : kUsageErrorStatus);
}

Arguments ParseOrExit(std::string_view program, std::span<const Option> options,
                      std::span<const std::string> words) {
  const auto print_help = [&] {
    fmt::print(stderr, "Usage of {}:\n{}", program,
               DescribeOptions(options, OptionDialect::kSimple));
  };
  return ParseOrExit(print_help, options, words);
}

}  // namespace velmor
