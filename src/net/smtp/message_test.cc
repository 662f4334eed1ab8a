/*
 * Compares the encodings with exact results, then whole mails, then the login mechanisms, all
 * without a server. Mails are written to memory and compared from a point after the date, which
 * changes with each run, or searched for fragments. Only the test of attachments touches the file
 * system, with a pipe, a device and a link.
 */
#include "net/smtp/message.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "base/file.h"
#include "base/text.h"
#include "net/smtp/authentication.h"
#include "net/smtp/encoding.h"
#include "support/expect.h"

namespace velmor::smtp {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;

std::string Written(const Message& message) {
  StringWriter out;
  // ASSERT_OK cannot stand in a function that returns a value, so after a failure the test goes on
  // with what was written so far.
  EXPECT_OK(WriteMessage(out, message));
  return out.Take();
}

TEST(EncodingTest, WordsAreShortAndHoldWholeCharacters) {
  // "=" and "?" alone do not call for encoding. In the next case "é" and the line feed do, and
  // then the whole text is encoded.
  EXPECT_EQ(EncodeWords("plain\t= text?", WordEncoding::kQ), "plain\t= text?");
  EXPECT_EQ(EncodeWords("é _?\n", WordEncoding::kQ), "=?utf-8?q?=C3=A9_=5F=3F=0A?=");
  // "a" and six signs of 9 characters make 55, or 67 with the frame of 12. A seventh sign would
  // make 76, one more than a word may have.
  EXPECT_EQ(EncodeWords("a" + Repeat("温", 7), WordEncoding::kQ),
            "=?utf-8?q?a" + Repeat("=E6=B8=A9", 6) + "?= =?utf-8?q?=E6=B8=A9?=");
  // Fifteen signs are 45 bytes, so 60 characters and 72 with the frame; the sixteenth would make
  // 76.
  EXPECT_EQ(EncodeWords(Repeat("温", 16), WordEncoding::kB),
            "=?utf-8?b?" + Repeat("5rip", 15) + "?= =?utf-8?b?5rip?=");
}

TEST(EncodingTest, QuotedPrintable) {
  // LF, CR LF and CR each count as one break. The blank before a break and the tab at the end are
  // escaped, the blank in "b c" is not.
  EXPECT_EQ(EncodeQuotedPrintable("a=é \nb c\r\n\rd\t"), "a=3D=C3=A9=20\r\nb c\r\n\r\nd=09");
  EXPECT_EQ(EncodeQuotedPrintable(Repeat("x", 73) + "é"), Repeat("x", 73) + "=\r\n=C3=A9");
}

TEST(EncodingTest, Base64LinesAreFullButTheLast) {
  // 57 zero bytes encode to exactly 76 times "A". The 58th starts a second line, and no bytes give
  // no line at all.
  const std::string line(76, 'A');
  for (const auto& [size, expected] :
       {std::pair(0, std::string()), std::pair(57, line), std::pair(58, line + "\r\nAA==")}) {
    StringReader in(std::string(size, '\0'));
    StringWriter out;
    ASSERT_OK(CopyAsBase64(out, in));
    EXPECT_EQ(out.Text(), expected);
  }
}

TEST(MessageTest, APlainMailHasOnePart) {
  // The expected end runs without a gap from "From", so it also proves that there is no "Cc" and
  // that the hidden recipient is not named. The double blank in the subject must survive the
  // splitting.
  const Message message{.from = {"Hub", "hub@x.org"},
                        .to = {{"", "a@x.org"}, {"B", "b@x.org"}},
                        .bcc = {{"", "hidden@x.org"}},
                        .subject = "Hot  today",
                        .id = "<1@hub>",
                        .text = "31 °C"};
  EXPECT_THAT(Written(message), EndsWith("\r\nFrom: Hub <hub@x.org>\r\n"
                                         "To: a@x.org,B <b@x.org>\r\n"
                                         "Subject: Hot  today\r\n"
                                         "Message-Id: <1@hub>\r\n"
                                         "Content-Type: text/plain; charset=utf-8\r\n"
                                         "Content-Transfer-Encoding: quoted-printable\r\n"
                                         "\r\n"
                                         "31 =C2=B0C"));
}

TEST(MessageTest, LongHeadersAreFolded) {
  // The addresses alone come to some 2400 characters and the subject to 43 encoded words, so both
  // headers need more than one fold.
  const std::string written =
      Written({.to = std::vector<Address>(300, {"", "a@x.org"}), .subject = Repeat("温", 300)});
  for (const std::string& line : Split(written, "\r\n")) EXPECT_LE(line.size(), 998U);
  EXPECT_THAT(written, HasSubstr("a@x.org,\r\n a@x.org"));
  EXPECT_THAT(written, HasSubstr("?=\r\n =?utf-8?q?"));
}

// Takes a megabyte, then fails, so that an attachment read without end shows as an error.
class SmallWriter : public Writer {
 public:
  Status Write(std::string_view data) override {
    written_ += data.size();
    if (written_ > 1 << 20) return Error("write: too much");
    return {};
  }

 private:
  size_t written_ = 0;
};

// A pipe or a device named as an attachment neither holds the mail, waiting for a writer, nor is
// read without end; a link to a file is attached as the file.
TEST(MessageTest, AttachesOnlyRegularFiles) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const std::string pipe = folder.Path("pipe.csv");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Stands in for a writer that comes along once the pipe is opened, so that the test ends
  // whatever the mail does with the pipe.
  std::thread writer([&] {
    // Blocks until someone opens the pipe for reading.
    const int descriptor = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
    if (descriptor >= 0) ::close(descriptor);
  });
  for (const std::string& path : {pipe, std::string("/dev/zero")}) {
    SmallWriter out;
    const Status written = WriteMessage(out, {.attachments = std::vector{path}});
    EXPECT_TRUE(!written && written.error().Is(kErrNotRegularFile))
        << path << ": " << (written ? "" : written.error().Text());
  }
  // If the mail never opened the pipe, the writer still hangs in its open, and join would wait
  // forever. This opens the reading end without waiting, and holds it until after the join in case
  // the writer comes late.
  const int release = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  writer.join();
  if (release >= 0) ::close(release);

  const std::string file = folder.Path("a.csv");
  ASSERT_OK(WriteFile(file, "1\n"));
  const std::string link = folder.Path("b.csv");
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  // The bytes 31 0A are "MQo=" in base64. The name belongs to the link, the content to its target.
  EXPECT_THAT(Written({.attachments = std::vector{link}}), HasSubstr("\r\n\r\nMQo=\r\n"));
}

TEST(AuthenticationTest, CramMd5AnswersTheExampleOfItsRfc) {
  // The answer is the user's name, a blank and the HMAC-MD5 of the challenge in hex, with the
  // password as the key.
  const Mechanism mechanism = CramMd5Mechanism({"tim", "tanstaaftanstaaf"});
  EXPECT_EQ(MUST(mechanism.answer("<1896.697170952@postoffice.reston.mci.net>")),
            "tim b913a602c7eda7a495b4e6e7334d3890");
}

TEST(AuthenticationTest, PasswordsLeaveThisHostOnlyEncrypted) {
  const struct {
    ServerInfo server;
    bool allowed;
  } cases[] = {{{"mail.x.org", false}, false}, {{"192.0.2.7", false}, false},
               {{"mail.x.org", true}, true},   {{"::1", false}, true},
               {{"127.0.0.1", false}, true},   {{"localhost", false}, true}};
  for (const auto& [server, allowed] : cases) {
    // The refusal must come when the mechanism is chosen, before it could give an answer that
    // holds the password.
    for (const auto& mechanism : {PlainMechanism, LoginMechanism}) {
      const Result<Mechanism> chosen = mechanism(server, {"ann", "sesame"});
      if (allowed) {
        EXPECT_OK(chosen) << server.host;
      } else {
        EXPECT_EQ(ErrorText(chosen), "unencrypted connection") << server.host;
      }
    }
  }
}

}  // namespace
}  // namespace velmor::smtp
