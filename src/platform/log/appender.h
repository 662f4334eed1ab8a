// Where log entries go: the contract, and the appenders that write lines of text.

#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "platform/log/entry.h"

namespace velmor::log {

class Appender {
 public:
  virtual ~Appender() = default;

  // Called from any number of threads at once.
  virtual Status Append(const Entry& entry) = 0;
};

// Writes to a descriptor that stays open, such as standard output.
std::shared_ptr<Appender> NewWriterAppender(int descriptor, LineFormat format = {});

// Appends to one file, making its folder if need be. When the file cannot be opened, entries are
// dropped without an error; after a failed write it is opened once more. A link, a pipe or
// anything else but a regular file at its name is not opened.
std::shared_ptr<Appender> NewFileAppender(std::string path);

// As above, with one file for each day: the entry's local date takes the place of the "%s" in
// `pattern`. While a new day's file cannot be opened, entries go on into the previous one.
std::shared_ptr<Appender> NewDatedFileAppender(std::string pattern, std::string date_layout = {});

}  // namespace velmor::log
