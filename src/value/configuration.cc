/*
 * Keeps each layer of settings apart and merges them only when a key is looked up. Find() asks the
 * layers in order of rank and takes the first value that is not null; the typed getters build on
 * it and convert what it gives. The program, the options and the defaults are flat objects under
 * lower-case keys, while the file stays a tree that is walked name by name.
 */
#include "value/configuration.h"

#include "base/environment.h"
#include "base/file.h"
#include "base/path.h"
#include "base/program_path.h"
#include "base/text.h"
#include "base/utf8.h"
#include "value/convert.h"
#include "value/json.h"
#include "value/yaml.h"

namespace velmor {
namespace {

// Far more than any program's settings.
constexpr size_t kLargestFile = size_t{16} << 20;

std::string SearchFile(std::string_view name) {
  // If the program's folder cannot be found, only the working folder is searched.
  if (const Result<std::string> folder = ProgramFolder()) {
    std::string beside = JoinPath(*folder, name);
    if (FileExists(beside)) return beside;
  }
  return FileExists(name) ? std::string(name) : "";
}

Value MemberInAnyCase(const Value& object, std::string_view name) {
  for (const auto& [key, member] : object.Members()) {
    // The first match wins; a name in exactly the same case has no precedence over it.
    if (EqualsIgnoreCase(key, name)) return member;
  }
  return {};
}

}  // namespace

std::string Configuration::DefaultFile(std::string_view variable, std::string_view usual) {
  for (const std::string& path : {GetEnvironment(variable), std::string(usual)}) {
    if (FileExists(path)) return path;
  }
  return "";
}

Status Configuration::ReadFile(std::string_view path) {
  // Only the search may come back with nothing. A path given by the caller is read unchecked, so a
  // missing file there is an error.
  const std::string chosen = path.empty() ? SearchFile(sources_.file_name) : std::string(path);
  if (chosen.empty()) return {};

  // A pipe or a device at the name would hold the start for ever, or fill the memory.
  const std::string content = TRY(ReadRegularFile(chosen, kLargestFile));
  // `text` points into `content`, which must live until the parsing is done.
  const std::string_view text = TrimPrefix(content, utf8::kByteOrderMark);
  const bool is_json = sources_.format == Format::kJson;
  Value tree = TRY(is_json ? json::Parse(text, {.integers = true}) : yaml::Parse(text),
                   "failed to parse {}", chosen);
  if (!tree.IsObject() && !tree.IsNull()) return Errorf("{} does not hold an object", chosen);

  // Set only after every check, so a failure keeps the file read before. A second file replaces
  // the first and is not merged with it.
  file_ = std::move(tree);
  return {};
}

void Configuration::Set(std::string_view key, Value value) {
  // The key is stored whole, so Find("server") does not see a value set for "server.port". Setting
  // null lets the lower layers show through.
  fixed_.Set(AsciiLower(key), std::move(value));
}

void Configuration::SetDefault(std::string_view key, Value value) {
  defaults_.Set(AsciiLower(key), std::move(value));
}

void Configuration::BindOptions(std::string_view section, std::span<const Option> options,
                                const Arguments& arguments,
                                const std::map<std::string, std::string>& renamed) {
  for (const Option& option : options) {
    const std::string& name = renamed.contains(option.name) ? renamed.at(option.name) : option.name;
    const std::string key = AsciiLower(Join({section, name}, "."));
    // Defaults go to the lowest layer even for options not given. Among `options_` they would hide
    // the environment and the file. A later SetDefault() for the same key replaces them.
    defaults_.Set(key, option.fallback);
    if (!arguments.WasGiven(option.name)) continue;

    const bool is_list = option.type == Option::kList;
    options_.Set(key, is_list ? Value(arguments.List(option.name)) : arguments.Text(option.name));
  }
}

Value Configuration::Find(std::string_view key) const {
  const std::string lower = AsciiLower(key);
  for (const Value& value :
       {fixed_[lower], options_[lower], FindInEnvironment(key), FindInFile(key)}) {
    // Null in the file counts as absent, but an empty text does not: an option given as "" hides
    // the layers below.
    if (!value.IsNull()) return value;
  }
  return defaults_[lower];
}

std::string Configuration::GetString(std::string_view key) const { return val::String(Find(key)); }

Result<TextList> Configuration::GetList(std::string_view key) const {
  const Value value = Find(key);
  const std::string* text = value.IfText();
  if (text != nullptr && !text->empty()) return Split(*text, ",");
  return Get<TextList>(key);
}

Value Configuration::FindInEnvironment(std::string_view key) const {
  const std::optional<std::string> text =
      FindEnvironment(sources_.environment_prefix + "_" + AsciiUpper(ReplaceAll(key, ".", "_")));
  if (!text || (text->empty() && !sources_.empty_variables_count)) return {};
  return *text;
}

Value Configuration::FindInFile(std::string_view key) const {
  Value value = file_;
  // The key is cut at every dot, so a member whose own name holds a dot cannot be reached.
  for (const std::string& name : Split(key, ".")) value = MemberInAnyCase(value, name);
  return value;
}

Status Configuration::Read(std::string_view key, Readable target) const {
  const Value value = Find(key);
  // An empty text would be refused as a number, so the target is left alone and Get() gives T().
  if (value == Value("")) return {};

  // The environment yields only texts, hence the lenient reading.
  TRY(codec::ReadValue(value, target, {.lenient = true}), "invalid setting {}", key);
  return {};
}

}  // namespace velmor
