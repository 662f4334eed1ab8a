// A program's settings in layers. A key such as "server.port" takes its value from the first of:
// the program itself, an option on the command line, the environment, the file, the default.
// Keys compare without regard to case, and in the file they nest at their dots.

#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>

#include "base/options/options.h"
#include "base/result.h"
#include "value/record.h"
#include "value/value.h"

namespace velmor {

// Fill it at start-up; afterwards any thread may read it.
class Configuration {
 public:
  enum class Format { kJson, kYaml };

  struct Sources {
    Format format = Format::kJson;

    // With the prefix "FWK", the variable FWK_SERVER_PORT sets "server.port".
    std::string environment_prefix;

    // Whether a variable that is set but empty gives the empty text, or counts as unset.
    bool empty_variables_count = false;

    // The name of the file that is looked for when none is named.
    std::string file_name;
  };

  explicit Configuration(Sources sources) : sources_(std::move(sources)) {}

  // The file that `variable` names if there is one, else `usual` if that is a file, else "".
  static std::string DefaultFile(std::string_view variable, std::string_view usual);

  // Reads the file at `path`. When that is empty, looks beside the program and then in the working
  // folder, and finding nothing is no failure. After a failure the other layers stay in force.
  Status ReadFile(std::string_view path);

  void Set(std::string_view key, Value value);
  void SetDefault(std::string_view key, Value value);

  // Gives each option the key "<section>.<name>", with the option's default and, if it is among
  // `arguments`, its value. `renamed` holds the names in keys that differ from those of options.
  void BindOptions(std::string_view section, std::span<const Option> options,
                   const Arguments& arguments,
                   const std::map<std::string, std::string>& renamed = {});

  // Null when no layer has the key. A key above others gives that part of the file.
  Value Find(std::string_view key) const;

  // The text form of the value, whatever its kind.
  std::string GetString(std::string_view key) const;

  // The value as any type of value/codec.h, converted leniently: "8080" is a number, "5m" a
  // Duration. A missing or empty value gives T(). The error names the key.
  template <typename T>
  Result<T> Get(std::string_view key) const {
    T target = T();
    TRY(Read(key, Readable(&target)));
    return target;
  }

  // A list of texts. A single text is cut at its commas, as an option's is.
  Result<TextList> GetList(std::string_view key) const;

 private:
  Value FindInEnvironment(std::string_view key) const;
  Value FindInFile(std::string_view key) const;
  Status Read(std::string_view key, Readable target) const;

  Sources sources_;
  Value file_;

  // Objects with whole keys in lower case.
  Value fixed_;
  Value options_;
  Value defaults_;
};

}  // namespace velmor
