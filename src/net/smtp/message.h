// A mail, and its MIME form.

#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/io.h"
#include "net/smtp/address.h"

namespace velmor::smtp {

struct Message {
  Address from;
  std::vector<Address> to;
  std::vector<Address> cc;
  std::vector<Address> bcc;  // They get the mail, but no header names them.
  std::string subject;
  std::string id;  // With its angle brackets; empty for no "Message-Id".

  std::string text;
  std::optional<std::string> html;  // An alternative to `text`.

  // The paths of regular files, links followed; a pipe or a device fails with kErrNotRegularFile.
  // With a list, even an empty one, the mail is "multipart/mixed".
  std::optional<std::vector<std::string>> attachments;
};

// Writes the mail, dated now. Attachments are streamed, so one that cannot be read fails it midway.
Status WriteMessage(Writer& out, const Message& message);

}  // namespace velmor::smtp
