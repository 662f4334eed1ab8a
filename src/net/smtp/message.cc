/*
 * Writes a mail as nested parts straight to a Writer. Code that writes a body is handed a Begin,
 * which either puts the mail's own headers in front or opens a part, so the same code serves a
 * whole mail and a part of one. Parts nest because a MultipartWriter is a Writer itself. A body
 * calls its Begin once, before any content, and a multipart is finished after its last part.
 */
#include "net/smtp/message.h"

#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "base/time_layout.h"
#include "net/http/media_type.h"
#include "net/http/multipart.h"
#include "net/smtp/encoding.h"

namespace velmor::smtp {
namespace {

// Servers may refuse a line of more than 998 characters.
constexpr size_t kFoldingLength = 990;

constexpr std::string_view kHtmlType = "text/html; charset=utf-8";

// Begins a body with its headers: those of the whole mail, or those of a part.
using Begin = std::function<Status(const http::Headers& headers)>;

// One header of `pieces` between `separator`s. It is folded only where it would be too long.
std::string Header(std::string_view name, const std::vector<std::string>& pieces,
                   std::string_view separator) {
  std::string folded;
  std::string line = fmt::format("{}: ", name);
  // The separator that is due before the next piece. It is empty for the first, so the name never
  // stands alone on a line.
  std::string_view before;
  for (const std::string& piece : pieces) {
    // Blanks in a row give empty pieces; a fold there could leave a line of nothing but blanks. A
    // piece is never cut, however long.
    if (!before.empty() && !piece.empty() && line.size() + piece.size() > kFoldingLength) {
      // The new line starts with the blank that marks a continuation. A comma stays behind on the
      // old line, while a blank separator is trimmed, as the new line's blank replaces it.
      folded += fmt::format("{}{}\r\n", std::exchange(line, " "), TrimSpace(before));
      before = "";
    }
    line.append(before).append(piece);
    before = separator;
  }
  return folded + line + "\r\n";
}

std::string AddressHeader(std::string_view name, const std::vector<Address>& addresses) {
  std::vector<std::string> pieces;
  for (const Address& address : addresses) pieces.push_back(address.ToString());
  return pieces.empty() ? "" : Header(name, pieces, ",");
}

std::string TextHeader(std::string_view name, std::string_view text) {
  // Encoded words hold no blanks, so splitting there lets a fold fall between words but never
  // inside one.
  return Header(name, Split(EncodeWords(text, WordEncoding::kQ), " "), " ");
}

// Ends without the blank line, so that the body's headers can follow.
std::string MailHeaders(const Message& message) {
  return "MIME-Version: 1.0\r\n" + TextHeader("Date", FormatTime(Time::Now(), kLayoutRfc1123Z)) +
         AddressHeader("From", {message.from}) + AddressHeader("To", message.to) +
         AddressHeader("Cc", message.cc) + TextHeader("Subject", message.subject) +
         (message.id.empty() ? "" : TextHeader("Message-Id", message.id));
}

// The function keeps a reference, so `parts` must outlive it.
Begin PartOf(http::MultipartWriter& parts) {
  return [&parts](const http::Headers& headers) { return parts.BeginPart(headers); };
}

// `out` and `begin` must lead to the same place, or the text would land outside the part begun for
// it.
Status WriteText(Writer& out, const Begin& begin, std::string_view type, std::string_view text) {
  TRY(begin(
      {{"Content-Type", std::string(type)}, {"Content-Transfer-Encoding", "quoted-printable"}}));
  return out.Write(EncodeQuotedPrintable(text));
}

Status WriteContent(Writer& out, const Begin& begin, const Message& message) {
  if (!message.html) return WriteText(out, begin, http::kPlainTextType, message.text);

  http::MultipartWriter alternatives(out);
  TRY(begin({{"Content-Type", alternatives.ContentType("alternative")}}));
  // Readers show the last alternative that they understand, so the plain text goes first.
  TRY(WriteText(alternatives, PartOf(alternatives), http::kPlainTextType, message.text));
  TRY(WriteText(alternatives, PartOf(alternatives), kHtmlType, *message.html));
  return alternatives.Finish();
}

Status WriteAttachment(http::MultipartWriter& parts, const std::string& path) {
  // Only the last component of the path is sent, not the folders above it.
  const std::string name = http::QuoteParameter(EncodeWords(BaseName(path), WordEncoding::kB));
  TRY(parts.BeginPart({{"Content-Type", http::TypeOfFile(path) + "; name=" + name},
                       {"Content-Transfer-Encoding", "base64"},
                       {"Content-Disposition", "attachment; filename=" + name}}));
  // A pipe or a device at the name would hold the mail or fill it without end.
  File file = TRY(OpenRegularFile(path));
  return CopyAsBase64(parts, file);
}

}  // namespace

Status WriteMessage(Writer& out, const Message& message) {
  const Begin begin = [&](const http::Headers& headers) {
    std::string head = MailHeaders(message);
    headers.AppendTo(head);
    return out.Write(head + "\r\n");
  };
  if (!message.attachments) return WriteContent(out, begin, message);

  http::MultipartWriter parts(out);
  TRY(begin({{"Content-Type", parts.ContentType("mixed")}}));
  // With HTML and one file this nests as mixed(alternative(plain, html), file).
  TRY(WriteContent(parts, PartOf(parts), message));
  for (const std::string& path : *message.attachments) TRY(WriteAttachment(parts, path));
  return parts.Finish();
}

}  // namespace velmor::smtp
