/*
 * Builds errors as chains of immutable shared nodes. Each wrapping makes a new node that holds the
 * old error as its cause, and copying an Error shares its node. A node carries only the kind or
 * detail given to it; Is() and As() find the others by walking down the causes. SystemError() uses
 * this to attach a number, a kind and an operation one after the other.
 */
#include "base/error.h"

#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <exception>
#include <optional>
#include <system_error>

namespace velmor {

struct Error::Node {
  std::string text;
  const ErrorKind* kind = nullptr;
  std::shared_ptr<const ErrorDetail> detail;
  std::optional<Error> cause;
};

Error::Error(Node node) : node_(std::make_shared<const Node>(std::move(node))) {}
Error::Error(std::string text) : Error(Node{.text = std::move(text)}) {}
Error::Error(const ErrorKind& kind) : Error(kind, std::string(kind.text)) {}
Error::Error(const ErrorKind& kind, std::string text)
    : Error(Node{.text = std::move(text), .kind = &kind}) {}

const std::string& Error::Text() const { return node_->text; }

const Error* Error::Cause() const { return node_->cause ? &*node_->cause : nullptr; }

const ErrorDetail* Error::OwnDetail() const { return node_->detail.get(); }

bool Error::Is(const ErrorKind& kind) const {
  for (const Error* error = this; error != nullptr; error = error->Cause()) {
    // Compares addresses, so two kinds with equal texts stay distinct.
    if (error->node_->kind == &kind) return true;
  }
  return false;
}

Error Error::WrapFormatted(fmt::string_view what, fmt::format_args args) const {
  // The old text is appended after formatting, so braces in it are not read as placeholders.
  return WithText(fmt::vformat(what, args) + ": " + Text());
}

Error Error::WithText(std::string text) const {
  return Error(Node{.text = std::move(text), .cause = *this});
}

Error Error::WithKind(const ErrorKind& kind) const {
  // The text is repeated because Text() reads only the outermost node.
  return Error(Node{.text = Text(), .kind = &kind, .cause = *this});
}

Error Error::WithDetail(std::shared_ptr<const ErrorDetail> detail) const {
  return Error(Node{.text = Text(), .detail = std::move(detail), .cause = *this});
}

Error SystemError(std::string_view operation, int error_number) {
  std::string reason = std::generic_category().message(error_number);
  // Lowercased because the reason usually follows "<operation>: " in the middle of a message.
  reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));

  Error error = Error(std::move(reason)).With(SystemErrorDetail(error_number));
  if (error_number == ENOENT) error = error.WithKind(kErrNotFound);
  if (error_number == EEXIST) error = error.WithKind(kErrExists);
  return operation.empty() ? error : error.Wrap("{}", operation);
}

int ErrorNumber(const Error& error) {
  const auto* detail = error.As<SystemErrorDetail>();
  return detail != nullptr ? detail->number : 0;
}

void ThrowFailedResultRead(const Error& error) { throw FailedResultRead(error); }

Error CurrentExceptionError() {
  try {
    // Rethrows the exception being handled in order to sort it by type; with none in flight this
    // ends the program. FailedResultRead is itself a std::exception, so its handler has to come
    // first or the kind and details would be lost.
    throw;
  } catch (const FailedResultRead& failure) {
    return failure.error();
  } catch (const std::exception& exception) {
    return Error(exception.what());
  } catch (...) {
    return Error("unknown exception");
  }
}

}  // namespace velmor

fmt::format_context::iterator fmt::formatter<velmor::Error>::format(const velmor::Error& error,
                                                                    format_context& context) const {
  // The inherited string formatter applies width and alignment to the text.
  return formatter<string_view>::format(error.Text(), context);
}
